// The updater's work folders in the system's temporary folder ("ombrel-updater-helper-",
// "-download-" and "-legacy-" followed by a random suffix, and the release installer's
// "ombrel-installer-", which a killed installer leaves) and their clean-up: a folder goes
// when it carries the clean-up marker or is a day old, and only when it belongs to the user who
// runs the clean-up. Both programs run the clean-up.
#pragma once

#include <chrono>
#include <filesystem>

#include "base/errors/error.h"

namespace ombrel::update {

inline constexpr const char* kCleanupMarkerName = ".cleanup-pending";
inline constexpr std::string_view kCleanupMarkerContent = "cleanup-pending\n";

// Empties the folder open at dir_fd. Every entry is looked at without following it: a link is
// removed as a link, and a folder is entered only through an O_NOFOLLOW open relative to its
// parent's descriptor, so nothing swapped in while we work can lead outside.
base::Error emptyFolderNoFollow(int dir_fd);

// Every problem met, joined in order; the clean-up goes on past each one.
base::Error CleanupStaleUpdaterWorkDirs(const std::filesystem::path& root,
                                        std::chrono::system_clock::time_point now);

}  // namespace ombrel::update
