// What each Wine registry file gave game discovery, kept from scan to scan until the file
// moves: another file in its place, another size, another modification or change time. A
// prefix's registry runs to megabytes, and a machine with Proton holds one prefix per game.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/gamediscovery/service/discovery_fs.h"

namespace ombrel::app {

struct WineHiveFindings {
  bool empty = true;  // no key read (missing, unreadable or blank file)
  std::string wowSteamInstallPath, steamInstallPath, steamPath;
  // Uninstall entries with both values and a location, Windows paths as written.
  std::vector<GameDiscoveryRegistryLocation> uninstall;
};

class WineHiveCache {
 public:
  // Files not read since the previous call are forgotten.
  void BeginPass();
  WineHiveFindings Read(const std::filesystem::path& file);
  // How many times a file was parsed (tests and benchmarks).
  uint64_t parses() const;

 private:
  struct Entry {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modifiedNs = 0, changedNs = 0;
    uint64_t pass = 0;
    WineHiveFindings findings;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  uint64_t pass_ = 0;
  uint64_t parses_ = 0;
};

}  // namespace ombrel::app
