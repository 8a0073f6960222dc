#include "app/setupdiagnostics/observation.h"

#include <array>
#include <algorithm>

#include "app/shell/package_tables.h"
#include "base/formats/json_encoder.h"
#include "base/text/unicode.h"
#include "base/text/version.h"

namespace ombrel::app {
namespace {

constexpr std::array<std::string_view, 7> kStages = {"account",   "audio", "profile", "bindings",
                                                     "readiness", "ready", "complete"};
constexpr std::array<std::string_view, 6> kBlockers = {
    "none",        "setup_failed",        "readiness_failed",
    "audio_unavailable", "profile_unavailable", "bindings_unavailable"};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

bool IsSetupStage(std::string_view stage) { return OneOf(kStages, stage); }
bool IsSetupBlocker(std::string_view blocker) { return OneOf(kBlockers, blocker); }

std::string SetupDiagnosticsVersion(std::string_view build_version) {
  return std::string(base::VersionForWire(base::TrimUnicodeSpace(build_version)));
}

bool IsReportableSetupVersion(std::string_view version) {
  return Patterns().diagnosticsVersion.Find(version).has_value();
}

std::string SetupObservationJson(const setupObservation& o) {
  base::JsonWriter w;
  w.BeginObject()
      .IntField("epoch", o.epoch)
      .IntField("schema_version", kSetupObservationSchemaVersion)
      .StringField("stage", o.stage)
      .StringField("blocker", o.blocker)
      .StringField("app_version", o.app_version)
      .StringField("observed_at", o.observed_at)
      .EndObject();
  // Plain strings and integers always encode.
  return w.Finish().value_or("{}");
}

}  // namespace ombrel::app
