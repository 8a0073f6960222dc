#include "sherpa/model_file.h"

#include <fstream>
#include <system_error>

namespace ombrel::sherpa {
namespace {

base::Error Reason(const std::filesystem::path& path) {
  if (path.empty()) return base::Error::New("no path given");
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return ModelFileMissing();
  if (ec) return base::Error::New(ec.message());
  if (status.type() != std::filesystem::file_type::regular) {
    return base::Error::New("not a regular file");
  }
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return base::Error::New(ec.message());
  if (size == 0) return base::Error::New("empty");
  std::ifstream f(path, std::ios::binary);
  if (!f) return base::Error::New("cannot be opened for reading");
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
