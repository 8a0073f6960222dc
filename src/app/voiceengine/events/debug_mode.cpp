#include "app/voiceengine/events/debug_mode.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/voiceengine/events/service_events.h"
#include "base/time/time.h"
#include "base/text/version.h"

namespace ombrel::app {
namespace {

std::mutex& gamePackMu() {
  static std::mutex mu;
  return mu;
}
std::function<gamePackDiagnostics()>& gamePackSource() {
  static std::function<gamePackDiagnostics()> source;
  return source;
}

nlohmann::ordered_json gamePackJson(const gamePackDiagnostics& d) {
  nlohmann::ordered_json j = {{"publisher", d.Publisher}, {"schemaVersion", d.SchemaVersion}};
  if (!d.CatalogueSha256.empty()) j["catalogueSha256"] = d.CatalogueSha256;
  j["source"] = d.Source;
  j["updateOutcome"] = d.UpdateOutcome;
  if (d.HTTPStatus != 0) j["httpStatus"] = d.HTTPStatus;
  if (!d.CheckedAt.empty()) j["checkedAt"] = d.CheckedAt;
  return j;
}

}  // namespace

void debugTelemetryAdapter::Emit(const std::string& event,
                                 const std::optional<engine::TelemetryMetadata>& metadata) {
  telemetry_->EmitSimple(event, metadata.value_or(engine::TelemetryMetadata{}));
}

void setGamePackDiagnosticsSource(std::function<gamePackDiagnostics()> source) {
  std::lock_guard lk(gamePackMu());
  gamePackSource() = std::move(source);
}

gamePackDiagnostics currentGamePackDiagnostics() {
  std::function<gamePackDiagnostics()> source;
  {
    std::lock_guard lk(gamePackMu());
    source = gamePackSource();
  }
  return source ? source() : gamePackDiagnostics{};
}

void ServiceEvents::SetDebugMode(bool enabled) {
  std::lock_guard lk(shared_.mu);
  if (!telemetry) {
    auto made = std::make_shared<DebugTelemetryService>(kDebugTelemetryCapacity);
    made->SetEventCallback([this](const std::vector<DebugEvent>& batch) { emitDebugEvents(batch); });
    telemetry = made;
    publishedTelemetry.store(made);
  }
  const bool was = telemetry->IsEnabled();
  telemetry->SetEnabled(enabled);
  if (shared_.pipeline) wirePipelineTelemetryLocked(*shared_.pipeline);
  if (was != enabled) {
    shared_.shell.Emit("ombrel:debug-mode-changed", nlohmann::json{{"enabled", enabled}});
  }
}

void ServiceEvents::wirePipelineTelemetryLocked(engine::Pipeline& p) {
  if (telemetry) p.SetTelemetry(std::make_shared<debugTelemetryAdapter>(telemetry));
}

void ServiceEvents::setTelemetryService(std::shared_ptr<DebugTelemetryService> service) {
  telemetry = service;
  publishedTelemetry.store(std::move(service));
}

bool ServiceEvents::IsDebugModeEnabled() {
  std::lock_guard lk(shared_.mu);
  return telemetry && telemetry->IsEnabled();
}

void ServiceEvents::emitDebugEvents(const std::vector<DebugEvent>& batch) {
  if (batch.empty()) return;
  shared_.shell.Use([&](platform::ShellContext& shell) {
    for (const DebugEvent& e : batch) shell.EmitEvent("ombrel:debug-telemetry", DebugEventJson(e));
  });
}

std::vector<DebugEvent> ServiceEvents::GetDebugEvents(int64_t since) {
  std::shared_ptr<DebugTelemetryService> t;
  {
    std::lock_guard lk(shared_.mu);
    t = telemetry;
  }
  if (!t) return {};
  return t->GetEvents(std::chrono::system_clock::time_point(std::chrono::milliseconds(since)));
}

base::Error ServiceEvents::ClearDebugEvents() {
  std::shared_ptr<DebugTelemetryService> t;
  {
    std::lock_guard lk(shared_.mu);
    t = telemetry;
  }
  if (t) t->Clear();
  return {};
}

base::Result<std::string> ServiceEvents::ExportDebugEvents() {
  std::shared_ptr<DebugTelemetryService> t;
  {
    std::lock_guard lk(shared_.mu);
    t = telemetry;
  }
  std::string events = "[]";
  if (t) events = TRY(t->ExportJSON());
  nlohmann::ordered_json doc;
  doc["exportedAt"] = base::FormatRFC3339(base::Time::FromTimePoint(std::chrono::system_clock::now()).UTC());
  doc["appVersion"] = std::string(base::VersionText());
  doc["gamePacks"] = gamePackJson(currentGamePackDiagnostics());
  doc["events"] = nlohmann::ordered_json::parse(events);
  if (shared_.fillerQualification && shared_.fillerQualification->Available()) {
    doc["fillerQualification"] =
        nlohmann::ordered_json::parse(shared_.fillerQualification->StatusWithoutAdmission().dump());
  }
  if (shared_.fillerQualificationDiagnostics) {
    if (auto admission = shared_.fillerQualificationDiagnostics->admissionSnapshot()) {
      doc["fillerQualificationAdmission"] = nlohmann::ordered_json::parse(admission->dump());
    }
  }
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Failf("encode debug export: {}", e.what());
  }
}

}  // namespace ombrel::app
