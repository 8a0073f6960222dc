#include "app/gamediscovery/service/wine_hive_cache.h"

#include <sys/stat.h>

#include "app/gamediscovery/wine_registry.h"
#include "base/files/read_file.h"

namespace ombrel::app {
namespace {

WineHiveFindings findingsOf(const WineRegistryHive& hive) {
  WineHiveFindings f;
  f.empty = hive.empty();
  f.wowSteamInstallPath = hive.stringValue("Software\\Wow6432Node\\Valve\\Steam", "InstallPath");
  f.steamInstallPath = hive.stringValue("Software\\Valve\\Steam", "InstallPath");
  f.steamPath = hive.stringValue("Software\\Valve\\Steam", "SteamPath");
  for (const char* key : {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                          "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
    for (const std::string& sub : hive.subKeys(key)) {
      const std::string path = std::string(key) + "\\" + sub;
      if (!hive.hasValue(path, "DisplayName") || !hive.hasValue(path, "InstallLocation")) continue;
      std::string location = hive.stringValue(path, "InstallLocation");
      if (location.empty()) continue;
      f.uninstall.push_back({.DisplayName = hive.stringValue(path, "DisplayName"), .InstallLocation = std::move(location)});
    }
  }
  return f;
}

int64_t nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

void WineHiveCache::BeginPass() {
  std::lock_guard lk(mu_);
  std::erase_if(entries_, [&](const auto& e) { return e.second.pass != pass_; });
  ++pass_;
}

WineHiveFindings WineHiveCache::Read(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::lock_guard lk(mu_);
    entries_.erase(file.string());
    return {};
  }
  const Entry seen{.device = static_cast<uint64_t>(st.st_dev),
                   .inode = static_cast<uint64_t>(st.st_ino),
                   .size = static_cast<int64_t>(st.st_size),
                   .modifiedNs = nanos(st.st_mtim),
                   .changedNs = nanos(st.st_ctim),
                   .pass = 0,
                   .findings = {}};
  {
    std::lock_guard lk(mu_);
    auto it = entries_.find(file.string());
    if (it != entries_.end() && it->second.device == seen.device && it->second.inode == seen.inode &&
        it->second.size == seen.size && it->second.modifiedNs == seen.modifiedNs &&
        it->second.changedNs == seen.changedNs) {
      it->second.pass = pass_;
      return it->second.findings;
    }
  }
  // Read after the stat: a file written meanwhile has moved on from it, and is read again at
  // the next scan.
  auto text = base::ReadUserFile(file, kMaxWineRegistryFile);
  WineHiveFindings findings = text ? findingsOf(WineRegistryHive::Parse(*text)) : WineHiveFindings{};
  std::lock_guard lk(mu_);
  ++parses_;
  Entry& e = entries_[file.string()];
  e = seen;
  e.pass = pass_;
  e.findings = findings;
  return findings;
}

uint64_t WineHiveCache::parses() const {
  std::lock_guard lk(mu_);
  return parses_;
}

}  // namespace ombrel::app
