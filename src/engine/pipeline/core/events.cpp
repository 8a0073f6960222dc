#include <nlohmann/json.hpp>

#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/core/core_stage.h"

namespace ombrel::engine {

void CoreStage::emit(const std::string& name, const nlohmann::json& payload) {
  ctx_.emitEvent(name, payload);
}

void CoreStage::SetTelemetry(std::shared_ptr<TelemetryEmitter> emitter) {
  telemetry.store(std::move(emitter));
}

std::shared_ptr<TelemetryEmitter> CoreStage::currentTelemetry() {
  std::shared_ptr<TelemetryEmitter> t = telemetry.load();
  if (!t || !t->IsEnabled()) return nullptr;
  return t;
}

void CoreStage::telemetryEmit(const std::string& event,
                              const std::optional<TelemetryMetadata>& metadata) {
  if (auto t = currentTelemetry()) t->Emit(event, metadata);
}

void CoreStage::telemetryStartCycle() {
  if (auto t = currentTelemetry()) static_cast<void>(t->StartCycle());
}

void CoreStage::telemetryEndCycle() {
  if (auto t = currentTelemetry()) t->EndCycle();
}

std::optional<TelemetryMetadata> CoreStage::sttDiagnosticsMetadata() {
  std::shared_ptr<STTEngine> recogniser;
  {
    std::shared_lock lk(locks_.mu);
    recogniser = speechInput_.stt;
  }
  return SttDiagnosticsOf(recogniser);
}

}  // namespace ombrel::engine
