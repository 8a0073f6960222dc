#include "update/work_dirs.h"

#include <array>
#include <fstream>
#include <string_view>
#include <vector>

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kPrefixes{"ombrel-updater-helper-", "ombrel-updater-download-",
                                                    "ombrel-updater-legacy-"};
constexpr std::chrono::hours kStaleAge{24};

bool Owned(const std::string& name) {
  for (std::string_view p : kPrefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

void WriteMarker(const fs::path& folder) {
  std::ofstream out(folder / kCleanupMarkerName, std::ios::binary | std::ios::trunc);
  out << kCleanupMarkerContent;
}

}  // namespace

base::Error CleanupStaleUpdaterWorkDirs(const fs::path& root, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return base::Error::Format("read updater temporary root: {}", ec.message());
  std::vector<base::Error> problems;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code kind;
    if (!Owned(name) || !entry.is_directory(kind) || entry.is_symlink(kind)) continue;
    const auto modified = fs::last_write_time(entry.path(), kind);
    if (kind) {
      problems.push_back(base::Error::Format("inspect updater work directory {}: {}", name, kind.message()));
      continue;
    }
    const fs::file_status marker = fs::symlink_status(entry.path() / kCleanupMarkerName, kind);
    if (kind && kind != std::errc::no_such_file_or_directory) {
      problems.push_back(base::Error::Format("inspect updater cleanup marker {}: {}", name, kind.message()));
      continue;
    }
    const bool marked = fs::is_regular_file(marker);
    const auto age = now - std::chrono::file_clock::to_sys(modified);
    if (!marked && age < kStaleAge) continue;  // young, or dated in the future
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
    if (removed) {
      // Left with its marker again, so the next run retries.
      if (marked && fs::exists(entry.path())) WriteMarker(entry.path());
      problems.push_back(base::Error::Format("remove updater work directory {}: {}", name, removed.message()));
    }
  }
  if (ec) problems.push_back(base::Error::Format("read updater temporary root: {}", ec.message()));
  return base::Join(std::move(problems));
}

}  // namespace ombrel::update
