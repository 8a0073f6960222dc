#include "configfile/atomic_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/atomic_file.h"

namespace ombrel::configfile {

namespace fs = std::filesystem;

base::Error WriteAtomic(const fs::path& path, std::string_view data) {
  return writeAtomicWithReplace(path, data, replaceFile);
}

base::Error writeAtomicWithReplace(const fs::path& path, std::string_view data,
                                   const ReplaceFunc& replace) {
  base::AtomicWriteOptions o;
  o.mode = 0600;
  o.folder_mode = 0700;
  o.kind = "config";
  o.replace = replace;
  // Once the new content is in place the write has succeeded.
  o.report_folder_sync = false;
  return base::WriteFileAtomic(path, data, o);
}

base::Error replaceFile(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return base::Error::Format("rename {} {}: {}", from.string(), to.string(), std::strerror(errno));
  }
  return {};
}

base::Error syncDirectory(const fs::path& dir) { return base::SyncFolder(dir); }

}  // namespace ombrel::configfile
