#include "platform/folders/executable_path.h"

#include <string>
#include <system_error>

namespace ombrel::platform {

base::Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Failf("executable path: read /proc/self/exe: {}", ec.message());
  // The kernel marks a file unlinked since exec; a file now at that path is its replacement.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string s = p.string();
  if (s.ends_with(kDeleted) && !std::filesystem::exists(p, ec)) {
    s.resize(s.size() - kDeleted.size());
    p = s;
  }
  return p;
}

base::Result<std::filesystem::path> ExecutableDir() {
  std::filesystem::path p = TRY(ExecutablePath());
  return p.parent_path();
}

}  // namespace ombrel::platform
