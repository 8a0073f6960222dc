// What the application knows of an update it started through the elevation prompt. The
// installer runs elevated and outlives this copy, which it closes; the next start learns the
// outcome from what this copy left in the update cache before it started the installer: a
// note of the version it asked for ("update-pending.json") and the installer's own words
// ("installer.log", the installer's standard error). Running that version means the update
// is installed; anything else means it is not, and the log says why.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "update/durable/completion_marker.h"

namespace ombrel::app {

inline constexpr std::string_view kPendingUpdateName = "update-pending.json";
inline constexpr std::string_view kInstallerLogName = "installer.log";

// Records that the version's installer is about to start.
base::Error notePendingInteractiveUpdate(const std::filesystem::path& cache_dir, std::string_view version);
// The start did not take over: nothing is pending any more.
void dropPendingInteractiveUpdate(const std::filesystem::path& cache_dir);

// The installer's last words: the last line of its log that is not empty (at most 400 bytes).
std::string lastInstallerWords(const std::filesystem::path& cache_dir);

struct InteractiveOutcome {
  update::CompletionMarker marker;
  std::string reason;  // the installer's last words, for a failure
};
// The outcome of a pending update for the version running now, read once (the note is
// removed); none without a note.
std::optional<InteractiveOutcome> consumeInteractiveOutcome(const std::filesystem::path& cache_dir,
                                                            std::string_view running_version);

}  // namespace ombrel::app
