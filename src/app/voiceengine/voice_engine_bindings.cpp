#include "app/voiceengine/voice_engine_bindings.h"

#include "app/shell/bridge_args.h"
#include "app/voiceengine/debug_telemetry.h"
#include "app/voiceengine/system_chat_history.h"
#include "app/voiceengine/voice_engine_service.h"
#include "app/tooling/starter_response.h"
#include "engine/engine_state.h"

namespace ombrel::app {

void BindVoiceEngineService(platform::BridgeTable& table, VoiceEngineService& s,
                            std::shared_ptr<SystemChatHistory> chat) {
  using nlohmann::json;
  const std::string obj = "VoiceEngineService";
  auto done = [](base::Error err) -> base::Result<json> {
    if (err) return std::unexpected(err);
    return nullptr;
  };
  table.Bind(obj, "GetState", [&s](const json&) { return RecordJson(s.GetState()); });
  table.Bind(obj, "Start", [&s, done](const json&) { return done(s.Start()); });
  table.Bind(obj, "Stop", [&s, done](const json&) { return done(s.Stop()); });
  table.Bind(obj, "RunChecks", [&s](const json&) { return RecordJson(s.RunChecks()); });
  table.Bind(obj, "GetSetupReadiness", [&s](const json&) { return RecordJson(s.GetSetupReadiness()); });
  table.Bind(obj, "SetDebugMode", [&s](const json& args) -> base::Result<json> {
    s.SetDebugMode(TRY(BoolArg(args, 0)));
    return nullptr;
  });
  table.Bind(obj, "IsDebugModeEnabled", [&s](const json&) -> base::Result<json> { return s.IsDebugModeEnabled(); });
  table.Bind(obj, "GetDebugEvents", [&s](const json& args) -> base::Result<json> {
    json list = json::array();
    for (const DebugEvent& e : s.GetDebugEvents(TRY(IntArg(args, 0)))) list.push_back(DebugEventJson(e));
    return list;
  });
  table.Bind(obj, "ClearDebugEvents", [&s, done](const json&) { return done(s.ClearDebugEvents()); });
  table.Bind(obj, "ExportDebugEvents", [&s](const json&) -> base::Result<json> { return TRY(s.ExportDebugEvents()); });
  table.Bind(obj, "GenerateStarterCommands", [&s](const json& args) -> base::Result<json> {
    return RecordJson(TRY(s.GenerateStarterCommands(TRY(StringArg(args, 0)))));
  });
  table.Bind(obj, "CancelStarterGeneration", [&s](const json&) -> base::Result<json> {
    return s.CancelStarterGeneration();
  });
  table.Bind(obj, "RecordStarterGuideDisplayed", [&s](const json&) -> base::Result<json> {
    s.RecordStarterGuideDisplayed();
    return nullptr;
  });
  table.Bind(obj, "GetSystemChatHistory", [chat](const json&) { return RecordJson(chat->GetSystemChatHistory()); });
}

}  // namespace ombrel::app
