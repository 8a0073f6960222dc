#include "base/set_aside.h"

#include <ctime>
#include <string>

namespace ombrel::base {

Result<std::filesystem::path> SetAsideDamaged(const std::filesystem::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = file.string() + ".damaged-" + stamp;
  std::error_code ec;
  std::filesystem::path aside = base;
  // A dangling link counts as taken too: rename would replace it.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); n++) {
    aside = base + "-" + std::to_string(n);
  }
  std::filesystem::rename(file, aside, ec);
  if (ec) return Failf("set aside {}: {}", file.string(), ec.message());
  return aside;
}

}  // namespace ombrel::base
