// The updater's helper copy (it never runs its installed file elevated: it copies itself into a
// fresh "ombrel-updater-helper-" work folder, checks the copy and runs that), the marker by
// which a running helper asks for its folder to be removed later, the readiness file
// "updater-ready.json" beside the writing updater, and the recovery worker's result file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::update {

inline constexpr std::string_view kHelperReadyName = "updater-ready.json";

// The copy's path; the folder stays. parent empty: the system's temporary folder. Our own
// artefacts' detached signature is copied beside it.
base::Result<std::string> CopyUpdaterHelper(const std::string& source, const std::filesystem::path& parent = {});
// temp_root empty: the system's temporary folder.
base::Error scheduleUpdaterHelperCleanup(const std::string& helper_path, const std::filesystem::path& temp_root = {});

// The path this updater answers for. Started from a sealed copy, its image has no path: the copy
// is named after the helper copy it was taken from, and that file must hold the very bytes that
// run, or the updater has no identity (platform::SealedImagePath).
base::Result<std::filesystem::path> RunningUpdaterPath();

base::Error validateHelperReadyPath(std::string_view ready_path, std::string_view writer_path);
base::Error writeHelperReady(const std::string& ready_path, const std::string& writer_path);
base::Error writeHelperRejected(const std::string& ready_path, const std::string& writer_path,
                                std::string_view error_code);

struct HelperResult {
  bool success = false;
  std::string errorCode;
};

base::Error validateHelperResult(bool success, std::string_view error_code);
base::Error WriteHelperResult(const std::string& path, bool success, std::string_view error_code);
base::Result<HelperResult> ReadHelperResult(const std::string& path);
// The strict decoding and checks of ReadHelperResult over the file's bytes.
base::Result<HelperResult> parseHelperResult(std::string_view bytes);

}  // namespace ombrel::update
