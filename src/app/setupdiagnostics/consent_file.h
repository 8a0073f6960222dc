// The older local file of setup-sharing withdrawals, "setup-diagnostics-consent.json": the
// usage-statistics service carries its withdrawals over when it has no file of its own yet.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::app {

inline constexpr std::string_view kSetupDiagnosticsConsentFile = "setup-diagnostics-consent.json";
inline constexpr size_t kSetupDiagnosticsConsentMaxBytes = 32768;
inline constexpr size_t kSetupDiagnosticsConsentMaxEntries = 256;

struct SetupDiagnosticsConsent {
  // Keys of 64 hexadecimal digits, as written.
  std::set<std::string> withdrawn;
  bool blockAll = false;
};

// "local setup sharing choice unavailable": the file exists but cannot be used.
const base::Error& ErrLocalSetupSharingChoiceUnavailable();

// The file's content: an object with "withdrawn" (each key 64 hexadecimal digits mapped to
// true, at most 256) and an optional "block_all".
base::Result<SetupDiagnosticsConsent> parseSetupDiagnosticsConsent(std::string_view bytes);

// A missing file is an empty set and no block.
base::Result<SetupDiagnosticsConsent> readSetupDiagnosticsConsent(const std::filesystem::path& path);

}  // namespace ombrel::app
