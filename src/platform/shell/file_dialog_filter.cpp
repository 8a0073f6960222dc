#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/shell/window_shell.h"

namespace ombrel::platform {

bool FileDialogFilterAccepts(const FileDialogFilter& filter, const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t start = 0;
  while (start <= filter.pattern.size()) {
    const size_t end = filter.pattern.find(';', start);
    const std::string one = filter.pattern.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!one.empty() && ::fnmatch(one.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!filter.executables) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace ombrel::platform
