// Debug mode: the pipeline's telemetry emitter over the debug timeline, and what the export
// document carries beside the events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/voiceengine/events/debug_telemetry.h"
#include "engine/interfaces/app_services.h"

namespace ombrel::app {

// The pipeline's TelemetryEmitter: every call goes to the timeline, which drops events while
// debug mode is off.
class debugTelemetryAdapter final : public engine::TelemetryEmitter {
 public:
  explicit debugTelemetryAdapter(std::shared_ptr<DebugTelemetryService> telemetry)
      : telemetry_(std::move(telemetry)) {}
  void Emit(const std::string& event, const std::optional<engine::TelemetryMetadata>& metadata) override;
  void EndCycle() override { telemetry_->EndCycle(); }
  bool IsEnabled() override { return telemetry_->IsEnabled(); }
  std::string StartCycle() override { return telemetry_->StartCycle(); }

 private:
  std::shared_ptr<DebugTelemetryService> telemetry_;
};

// The last game-catalogue check, as the export shows it.
struct gamePackDiagnostics {
  std::string Publisher = "ombrel";
  int64_t SchemaVersion = 0;
  std::string CatalogueSha256{};  // left out when empty
  std::string Source = "none";
  std::string UpdateOutcome = "not_checked";
  int64_t HTTPStatus = 0;     // left out when zero
  std::string CheckedAt{};    // left out when empty
};

// Where the export reads the last catalogue check; unset gives the defaults above.
void setGamePackDiagnosticsSource(std::function<gamePackDiagnostics()> source);
gamePackDiagnostics currentGamePackDiagnostics();

}  // namespace ombrel::app
