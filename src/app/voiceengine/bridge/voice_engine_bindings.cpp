#include "app/voiceengine/bridge/voice_engine_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"
#include "app/settings/settings_json.h"
#include "app/voiceengine/events/debug_telemetry.h"
#include "app/voiceengine/modes/system_chat_history.h"
#include "app/voiceengine/voice_engine_service.h"
#include "app/tooling/starter_response.h"
#include "base/text/encoding.h"
#include "engine/records/engine_state.h"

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
  table.Bind(obj, "DryRunCommand", [&s](const json& args) -> base::Result<json> {
    return s.DryRunCommand(TRY(StringArg(args, 0)), TRY(StringArg(args, 1)));
  });
  table.Bind(obj, "GetGuidedCommand", [&s](const json& args) -> base::Result<json> {
    return GuidedCommandJson(s.GetGuidedCommand(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "ArmGuidedCommand", [&s, done](const json& args) -> base::Result<json> {
    return done(s.ArmGuidedCommand(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "GetSystemChatHistory", [chat](const json&) { return RecordJson(chat->GetSystemChatHistory()); });

  // --- Generated cache, device tests, system chat, onboarding capture, live test, game chat ---
  table.Bind(obj, "PurgeGeneratedCache", [&s, done](const json& a) -> base::Result<json> {
    return done(s.PurgeGeneratedCache(TRY(StringArg(a, 0))));
  });
  table.Bind(obj, "StartMicTest", [&s, done](const json& a) -> base::Result<json> {
    return done(s.StartMicTest(TRY(StringArg(a, 0)), TRY(IntArg(a, 1))));
  });
  table.Bind(obj, "StopMicTest", [&s, done](const json&) { return done(s.StopMicTest()); });
  table.Bind(obj, "SetMicTestVADSensitivity", [&s, done](const json& a) -> base::Result<json> {
    return done(s.SetMicTestVADSensitivity(TRY(IntArg(a, 0))));
  });
  table.Bind(obj, "StartSTTTest", [&s, done](const json& a) -> base::Result<json> {
    return done(s.StartSTTTest(TRY(StringArg(a, 0))));
  });
  table.Bind(obj, "SendSystemChatMessage", [&s, done](const json& a) -> base::Result<json> {
    return done(s.SendSystemChatMessage(TRY(StringArg(a, 0))));
  });
  table.Bind(obj, "BeginSystemChatCapture", [&s, done](const json&) { return done(s.BeginSystemChatCapture()); });
  table.Bind(obj, "CancelSystemChatCapture", [&s, done](const json&) { return done(s.CancelSystemChatCapture()); });
  table.Bind(obj, "PrepareOnboardingCapture", [&s, done](const json& a) -> base::Result<json> {
    return done(s.PrepareOnboardingCapture(TRY(StringArg(a, 0))));
  });
  table.Bind(obj, "StartOnboardingCapture", [&s, done](const json& a) -> base::Result<json> {
    return done(s.StartOnboardingCapture(TRY(StringArg(a, 0))));
  });
  table.Bind(obj, "StopOnboardingCapture", [&s, done](const json&) { return done(s.StopOnboardingCapture()); });
  table.Bind(obj, "CancelOnboardingCapture", [&s, done](const json&) { return done(s.CancelOnboardingCapture()); });
  table.Bind(obj, "StartLiveCommandTest", [&s, done](const json& a) -> base::Result<json> {
    return done(s.StartLiveCommandTest(TRY(StringArg(a, 0)), TRY(StringArg(a, 1))));
  });
  table.Bind(obj, "StopLiveCommandTest", [&s, done](const json&) { return done(s.StopLiveCommandTest()); });
  table.Bind(obj, "SendGameChatMessage", [&s](const json& a) -> base::Result<json> {
    auto [accepted, err] = s.SendGameChatMessage(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2)));
    if (err) return std::unexpected(err);
    return accepted;
  });

  // --- Recognition settings, audio devices, runtime features ---
  auto settingsDone = [](std::pair<Settings, base::Error> r) -> base::Result<json> {
    if (r.second) return std::unexpected(r.second);
    return RecordJson(r.first);
  };
  auto devicesJson = [](base::Result<std::vector<engine::AudioDevice>> r) -> base::Result<json> {
    json list = json::array();
    for (const engine::AudioDevice& d : TRY(std::move(r))) list.push_back(json{{"id", d.ID}, {"name", d.Name}});
    return list;
  };
  table.Bind(obj, "ListSTTProcessors", [&s](const json&) -> base::Result<json> {
    json list = json::array();
    for (const STTProcessorStatus& p : TRY(s.ListSTTProcessors())) list.push_back(STTProcessorStatusJson(p));
    return list;
  });
  table.Bind(obj, "SetVADSensitivity",
             [&s, done](const json& args) -> base::Result<json> { return done(s.SetVADSensitivity(TRY(IntArg(args, 0)))); });
  table.Bind(obj, "SetSTTModel", [&s, settingsDone](const json& args) -> base::Result<json> {
    return settingsDone(s.SetSTTModel(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "SetSpeechLanguage", [&s, settingsDone](const json& args) -> base::Result<json> {
    return settingsDone(s.SetSpeechLanguage(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "SetPerformanceMode", [&s, settingsDone](const json& args) -> base::Result<json> {
    return settingsDone(s.SetPerformanceMode(TRY(BoolArg(args, 0))));
  });
  table.Bind(obj, "SetResponseLanguage", [&s, settingsDone](const json& args) -> base::Result<json> {
    return settingsDone(s.SetResponseLanguage(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "ListInputDevices", [&s, devicesJson](const json&) { return devicesJson(s.ListInputDevices()); });
  table.Bind(obj, "ListOutputDevices", [&s, devicesJson](const json&) { return devicesJson(s.ListOutputDevices()); });
  table.Bind(obj, "SetCaptureDevice",
             [&s, done](const json& args) -> base::Result<json> { return done(s.SetCaptureDevice(TRY(StringArg(args, 0)))); });
  table.Bind(obj, "CaptureDeviceID", [&s](const json&) -> base::Result<json> { return s.CaptureDeviceID(); });
  table.Bind(obj, "SetVisualizerActive", [&s](const json& args) -> base::Result<json> {
    s.SetVisualizerActive(TRY(BoolArg(args, 0)));
    return nullptr;
  });
  // --- Voices, capture and watcher actions ---
  auto text = [](base::Result<std::string> r) -> base::Result<json> {
    if (!r) return std::unexpected(r.error());
    return *r;
  };
  auto piperDraft = [](const json& args, size_t i) -> base::Result<PiperVoiceOverrideSettings> {
    PiperVoiceOverrideSettings d;
    TRY_WRAP(ArgFields(TRY(ObjectArg(args, i)))
                 .Bool("enabled", d.Enabled)
                 .Number("lengthScale", d.LengthScale)
                 .Number("noiseScale", d.NoiseScale)
                 .Number("noiseW", d.NoiseW)
                 .Number("sentenceSilence", d.SentenceSilence)
                 .Done(),
             fmt::format("argument {}", i + 1));
    return d;
  };
  table.Bind(obj, "GetStreamingStatus", [&s](const json&) { return RecordJson(s.GetStreamingStatus()); });
  table.Bind(obj, "PendingStreamingQuestions", [&s](const json&) -> base::Result<json> {
    auto questions = s.PendingStreamingQuestions();
    if (!questions) return nullptr;
    json list = json::array();
    for (const engine::StreamingQuestion& q : *questions) {
      json choices = json::array();
      for (const auto& c : q.Choices) choices.push_back({{"id", c.ID}, {"label", c.Label}});
      json item = {{"request_id", q.RequestID}, {"clarification_id", q.ClarificationID}, {"question", q.Question},
                   {"expires_at", q.ExpiresAt}, {"round", q.Round}, {"profile_id", q.ProfileID},
                   {"ordinal", q.Ordinal}, {"status", q.Status}};
      if (!choices.empty()) item["choices"] = std::move(choices);
      list.push_back(std::move(item));
    }
    return list;
  });
  table.Bind(obj, "SubmitStreamingClarification", [&s, done](const json& a) -> base::Result<json> {
    return done(s.SubmitStreamingClarification(TRY(StringArg(a, 0)), TRY(StringArg(a, 1))));
  });
  table.Bind(obj, "CancelStreamingRequest", [&s, done](const json& a) -> base::Result<json> {
    return done(s.CancelStreamingRequest(TRY(StringArg(a, 0))));
  });
  table.Bind(obj, "CancelStreamingClarification", [&s, done](const json& a) -> base::Result<json> {
    return done(s.CancelStreamingClarification(TRY(StringArg(a, 0))));
  });
  table.Bind(obj, "ArmStreamingClarification", [&s, done](const json& a) -> base::Result<json> {
    return done(s.ArmStreamingClarification(TRY(StringArg(a, 0))));
  });
  table.Bind(obj, "CheckWakeWordCompilation", [&s](const json& a) -> base::Result<json> {
    return s.CheckWakeWordCompilation(TRY(StringArg(a, 0)));
  });
  table.Bind(obj, "IsWakeWordCompiled", [&s](const json& a) -> base::Result<json> {
    return s.IsWakeWordCompiled(TRY(StringArg(a, 0)));
  });
  table.Bind(obj, "StartWakeWordTest", [&s, done](const json& a) -> base::Result<json> { return done(s.StartWakeWordTest(TRY(StringArg(a, 0)))); });
  table.Bind(obj, "StopWakeWordTest", [&s, done](const json&) { return done(s.StopWakeWordTest()); });
  table.Bind(obj, "GetVoices", [&s](const json&) -> base::Result<json> { return s.GetVoices(); });
  table.Bind(obj, "PreviewVoice", [&s, done](const json& a) -> base::Result<json> { return done(s.PreviewVoice(TRY(StringArg(a, 0)))); });
  table.Bind(obj, "PreviewVoiceSession", [&s, done](const json& a) -> base::Result<json> {
    return done(s.PreviewVoiceSession(TRY(UintArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2))));
  });
  table.Bind(obj, "PreviewVoiceWithPiperOverrides", [&s, done, piperDraft](const json& a) -> base::Result<json> {
    return done(s.PreviewVoiceWithPiperOverrides(TRY(StringArg(a, 0)), TRY(piperDraft(a, 1))));
  });
  table.Bind(obj, "PreviewVoiceWithPiperOverridesSession", [&s, done, piperDraft](const json& a) -> base::Result<json> {
    return done(s.PreviewVoiceWithPiperOverridesSession(TRY(UintArg(a, 0)), TRY(StringArg(a, 1)),
                                                        TRY(piperDraft(a, 2)), TRY(StringArg(a, 3))));
  });
  table.Bind(obj, "SpeakOnboardingDemo", [&s, done](const json& a) -> base::Result<json> {
    return done(s.SpeakOnboardingDemo(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2))));
  });
  table.Bind(obj, "PlayTestTTS", [&s, done](const json& a) -> base::Result<json> {
    return done(s.PlayTestTTS(TRY(StringArg(a, 0)), TRY(StringArg(a, 1))));
  });
  table.Bind(obj, "StopPreview", [&s](const json&) -> base::Result<json> {
    s.StopPreview();
    return nullptr;
  });
  table.Bind(obj, "StopPreviewSession", [&s](const json& a) -> base::Result<json> {
    s.StopPreviewSession(TRY(UintArg(a, 0)));
    return nullptr;
  });
  table.Bind(obj, "TestPersonality", [&s, done](const json& a) -> base::Result<json> {
    return done(s.TestPersonality(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2)),
                                  TRY(StringArg(a, 3)), TRY(StringArg(a, 4)), TRY(BoolArg(a, 5)),
                                  TRY(StringArg(a, 6))));
  });
  table.Bind(obj, "TestPersonalitySession", [&s, done](const json& a) -> base::Result<json> {
    return done(s.TestPersonalitySession(TRY(UintArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2)),
                                         TRY(StringArg(a, 3)), TRY(StringArg(a, 4)), TRY(StringArg(a, 5)),
                                         TRY(BoolArg(a, 6)), TRY(StringArg(a, 7)), TRY(StringArg(a, 8))));
  });
  table.Bind(obj, "TestPersonalityDraft", [&s, done](const json& a) -> base::Result<json> {
    return done(s.TestPersonalityDraft(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2)),
                                       TRY(StringArg(a, 3)), TRY(StringArg(a, 4)), TRY(BoolArg(a, 5)),
                                       TRY(StringArg(a, 6))));
  });
  table.Bind(obj, "TestPersonalityDraftSession", [&s, done](const json& a) -> base::Result<json> {
    return done(s.TestPersonalityDraftSession(TRY(UintArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2)),
                                              TRY(StringArg(a, 3)), TRY(StringArg(a, 4)), TRY(StringArg(a, 5)),
                                              TRY(BoolArg(a, 6)), TRY(StringArg(a, 7)), TRY(StringArg(a, 8))));
  });
  table.Bind(obj, "SetVoice", [&s, done](const json& a) -> base::Result<json> { return done(s.SetVoice(TRY(StringArg(a, 0)))); });
  table.Bind(obj, "Mute", [&s, done](const json&) { return done(s.Mute()); });
  table.Bind(obj, "Unmute", [&s, done](const json&) { return done(s.Unmute()); });
  table.Bind(obj, "IsMuted", [&s](const json&) -> base::Result<json> { return s.IsMuted(); });
  table.Bind(obj, "StartTTSCapture", [&s, done](const json& a) -> base::Result<json> { return done(s.StartTTSCapture(TRY(StringArg(a, 0)))); });
  table.Bind(obj, "StopTTSCapture", [&s, done](const json&) { return done(s.StopTTSCapture()); });
  table.Bind(obj, "GetLastTTSCapturePath", [&s](const json&) -> base::Result<json> { return s.GetLastTTSCapturePath(); });
  // The file's bytes arrive as base64 text.
  table.Bind(obj, "UploadVirtualAudio", [&s, text](const json& a) -> base::Result<json> {
    const std::string content = TRY(base::Base64Decode(TRY(StringArg(a, 0))));
    return text(s.UploadVirtualAudio(content, TRY(StringArg(a, 1))));
  });
  table.Bind(obj, "StartVirtualAudio", [&s, done](const json& a) -> base::Result<json> { return done(s.StartVirtualAudio(TRY(StringArg(a, 0)))); });
  table.Bind(obj, "StopVirtualAudio", [&s, done](const json&) { return done(s.StopVirtualAudio()); });
  table.Bind(obj, "SetVirtualAudioPath", [&s](const json& a) -> base::Result<json> {
    s.SetVirtualAudioPath(TRY(StringArg(a, 0)));
    return nullptr;
  });
  table.Bind(obj, "GetVirtualAudioPath", [&s](const json&) -> base::Result<json> { return s.GetVirtualAudioPath(); });
}

}  // namespace ombrel::app
