// "update-diagnostics.jsonl": one JSON line per failed download or installer launch, kept to
// its last 65,536 bytes at record boundaries, with the queries of addresses redacted (they
// may carry signed download tokens).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::app {

// Missing folders are made with permission bits 0700; an existing one is left as it is.
base::Error createPrivateDirectory(const std::filesystem::path& dir);

inline constexpr size_t kUpdateDiagnosticsLimit = 65536;
inline constexpr std::string_view kUpdateDiagnosticsName = "update-diagnostics.jsonl";

// Every http(s) address with a query keeps its text up to the "?" and ends in "?<redacted-query>".
std::string redactUpdateDiagnosticText(std::string_view text);

base::Error appendUpdateDiagnostic(const std::string& path, std::chrono::system_clock::time_point at,
                                   std::string_view version, std::string_view stage, std::string_view error_text);

}  // namespace ombrel::app
