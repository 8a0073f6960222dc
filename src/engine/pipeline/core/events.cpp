#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {

void Pipeline::emit(const std::string& name, const nlohmann::json& payload) {
  emitEvent(name, payload);
}

std::shared_ptr<TelemetryEmitter> Pipeline::currentTelemetry() {
  std::shared_ptr<TelemetryEmitter> t = telemetry.load();
  if (!t || !t->IsEnabled()) return nullptr;
  return t;
}

void Pipeline::telemetryEmit(const std::string& event,
                             const std::optional<TelemetryMetadata>& metadata) {
  if (auto t = currentTelemetry()) t->Emit(event, metadata);
}

void Pipeline::telemetryStartCycle() {
  if (auto t = currentTelemetry()) static_cast<void>(t->StartCycle());
}

void Pipeline::telemetryEndCycle() {
  if (auto t = currentTelemetry()) t->EndCycle();
}

std::optional<TelemetryMetadata> Pipeline::sttDiagnosticsMetadata() {
  std::shared_ptr<STTEngine> recogniser;
  {
    std::shared_lock lk(mu);
    recogniser = stt;
  }
  return SttDiagnosticsOf(recogniser);
}

}  // namespace ombrel::engine
