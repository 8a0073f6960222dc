// One setup observation: how far first-run setup got and what blocked it, stamped with the
// sharing epoch it was recorded under. Its JSON form is the body of the status request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel::app {

inline constexpr int kSetupObservationSchemaVersion = 1;

// "account", "audio", "profile", "bindings", "readiness", "ready", "complete".
bool IsSetupStage(std::string_view stage);
// "none", "setup_failed", "readiness_failed", "audio_unavailable", "profile_unavailable",
// "bindings_unavailable".
bool IsSetupBlocker(std::string_view blocker);

// The version text an observation carries: trimmed, "0.0.0-dev" when empty.
std::string SetupDiagnosticsVersion(std::string_view build_version);
// Only plain release and pre-release versions are reported.
bool IsReportableSetupVersion(std::string_view version);

struct setupObservation {
  int64_t epoch = 0;
  std::string stage;
  std::string blocker;
  std::string app_version;
  std::string observed_at;  // local RFC 3339 time with up to nine fraction digits

  friend bool operator==(const setupObservation&, const setupObservation&) = default;
};

// {"epoch","schema_version","stage","blocker","app_version","observed_at"}, every key present.
std::string SetupObservationJson(const setupObservation& o);

}  // namespace ombrel::app
