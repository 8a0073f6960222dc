// The updater's work folders in the system's temporary folder ("ombrel-updater-helper-",
// "-download-" and "-legacy-" followed by a random suffix) and their clean-up: a folder goes
// when it carries the clean-up marker or is a day old. Both programs run the clean-up.
#pragma once

#include <chrono>
#include <filesystem>

#include "base/error.h"

namespace ombrel::update {

inline constexpr const char* kCleanupMarkerName = ".cleanup-pending";
inline constexpr std::string_view kCleanupMarkerContent = "cleanup-pending\n";

// Every problem met, joined in order; the clean-up goes on past each one.
base::Error CleanupStaleUpdaterWorkDirs(const std::filesystem::path& root,
                                        std::chrono::system_clock::time_point now);

}  // namespace ombrel::update
