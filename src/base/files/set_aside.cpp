#include "base/files/set_aside.h"

#include "base/errors/log.h"
#include "base/files/atomic_file.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace ombrel::base {
namespace {

// The stamp and its "-N" suffix, as numbers, so "…Z-10" sorts after "…Z-9".
std::pair<std::string, long> Age(const std::string& name, size_t prefix, size_t suffix) {
  const std::string rest = name.substr(prefix, name.size() - prefix - std::min(suffix, name.size() - prefix));
  const size_t dash = rest.find('-');
  if (dash == std::string::npos) return {rest, 1};
  return {rest.substr(0, dash), std::strtol(rest.c_str() + dash + 1, nullptr, 10)};
}

// Only the newest few set-aside copies of a file are kept: a file damaged again and again
// must not fill the folder.
void PruneSetAside(const std::filesystem::path& file, const std::string& prefix, const std::string& suffix) {
  std::vector<std::filesystem::path> copies;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.size() >= prefix.size() + suffix.size() && n.starts_with(prefix) && n.ends_with(suffix))
      copies.push_back(it->path());
  }
  if (copies.size() <= kSetAsideKept) return;
  std::sort(copies.begin(), copies.end(), [&](const auto& a, const auto& b) {
    return Age(a.filename().string(), prefix.size(), suffix.size()) <
           Age(b.filename().string(), prefix.size(), suffix.size());
  });
  for (size_t i = 0; i + kSetAsideKept < copies.size(); i++) std::filesystem::remove(copies[i], ec);
}

}  // namespace

Result<std::filesystem::path> SetAsideDamaged(const std::filesystem::path& file, const SetAsideName& name) {
  std::string stamp = name.stamp;
  if (stamp.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    stamp = text;
  }
  const std::string prefix = name.prefix.empty() ? file.filename().string() + ".damaged-" : name.prefix;
  const std::filesystem::path folder = file.parent_path();
  const std::string base = (folder / (prefix + stamp)).string();
  std::error_code ec;
  std::filesystem::path aside = base + name.suffix;
  // A dangling link counts as taken too: rename would replace it.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); n++) {
    aside = base + "-" + std::to_string(n) + name.suffix;
  }
  std::filesystem::rename(file, aside, ec);
  if (ec) return Failf("set aside {}: {}", file.string(), ec.message());
  if (Error err = SyncFolder(folder.empty() ? std::filesystem::path(".") : folder)) {
    Logf("[Files] set aside {}: {}", file.filename().string(), err.Message());
  }
  PruneSetAside(file, prefix, name.suffix);
  return aside;
}

SetAsideOutcome SetAsideDamagedStore(const std::filesystem::path& file, const Error& damage, std::string_view tag,
                                     std::string_view what, const SetAsideName& name) {
  SetAsideOutcome out;
  if (auto aside = SetAsideDamaged(file, name)) {
    out.aside = *aside;
    Logf("[{}] {} damaged: {}; set aside as {}", tag, what, damage.Message(), aside->filename().string());
  } else {
    out.write_refused = true;
    Logf("[{}] {} damaged: {}; {}; not writing it this run", tag, what, damage.Message(), aside.error().Message());
  }
  return out;
}

}  // namespace ombrel::base
