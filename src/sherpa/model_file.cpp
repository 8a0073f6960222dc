#include "sherpa/model_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/files/read_file.h"

namespace ombrel::sherpa {
namespace {

base::Error Reason(const std::filesystem::path& path) {
  if (path.empty()) return base::Error::New("no path given");
  auto opened = base::OpenUserFile(path, kModelFileLimit);
  if (!opened) {
    if (base::IsFileMissing(opened.error())) return ModelFileMissing();
    if (base::As<base::FileSystemError>(opened.error())) {
      return base::Error::New("cannot be opened for reading");
    }
    return opened.error();  // not a regular file, or past the bound
  }
  struct stat st {};
  const bool empty = ::fstat(*opened, &st) != 0 || st.st_size == 0;
  ::close(*opened);
  if (empty) return base::Error::New("empty");
  return {};
}

}  // namespace

const base::Error& ModelFileMissing() {
  static const base::Error err = base::Error::New("no such file");
  return err;
}

base::Error CheckModelFile(const std::filesystem::path& path) {
  return base::Wrapf(Reason(path), "model file {:?}", path.string());
}

}  // namespace ombrel::sherpa
