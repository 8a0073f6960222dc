// The parts `ombrel-dev listen` assembles around a Pipeline, shared with the end-to-end
// benchmark: a profile entry loaded into the local resolver and the pipeline's profile
// configuration, the input chain (blocked-keybind policy over a reporting layer over the
// desktop injector) and a player that speaks silently or through espeak-ng.
//
// The profile is one profile record of "profiles.json" (the shape `ombrel-dev resolve --profile`
// reads, read by the profile store's reader): "id", "name", "gameId", "manualCommands",
// "sequences", "learnedCommands", "alwaysConfirmActions", "bindingExecutionTimings",
// "allowUnverifiedActions" and the binding files ("bindingFiles", "activeBindingSetId"),
// merged by the binding service into the configuration's bindings; other keys are ignored.
// Here only, "bindings" may also be an object: action ID to {"type", "key", "modifiers",
// "button", "device_id", "hold_duration_ms", "description"}, the actions a gateway answer may
// name. A sequence lists its steps: {"id": "dock", "name": "Dock", "triggerPhrase": "dock",
// "enabled": true, "steps": [{"type": "keypress", "value": "ctrl+d", "inputKind": "literal"}]}. A manual command whose action is a key combination is written with
// "actionType": "keyboard" and "inputKind": "literal":
//   {"id": "gear", "phrase": "lower the landing gear", "action": "g",
//    "actionType": "keyboard", "inputKind": "literal", "enabled": true}
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/interfaces/actuation.h"
#include "engine/records/profile_configuration.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/profile_commands.h"
#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/speech_output.h"
#include "platform/input/input_synth.h"

namespace ombrel::engine {
class Pipeline;
}

namespace ombrel::dev {

struct ListenProfile {
  resolver::ProfileCommands commands;
  engine::PipelineProfileConfiguration configuration;
};

base::Result<ListenProfile> ReadListenProfile(const std::string& path);
base::Result<ListenProfile> ParseListenProfile(const std::string& json);
// The stored profile of a configuration folder (read as the application's store reads it).
base::Result<ListenProfile> ReadStoredListenProfile(const std::string& config_dir,
                                                    const std::string& profile_id);

// The local resolver with the profile's manual commands, their prepared fuzzy index and its
// sequence triggers. With learning, it also keeps a learned cache for the run (in memory, under
// a developer owner: the dev tool has no account); without, it has none.
base::Result<std::shared_ptr<resolver::FastTrackResolver>> NewListenResolver(
    const ListenProfile& profile, bool learning = false);

// Publishes the profile's configuration as the voice engine service does: one transition.
base::Error ApplyListenProfile(engine::Pipeline& pipeline, const ListenProfile& profile);

// Runs the profile's sequences through input, each progress report sent as
// "ombrel:sequence-state" through emit.
void UseListenSequenceRunner(engine::Pipeline& pipeline,
                             std::shared_ptr<engine::InputInjector> input,
                             std::function<void(const std::string&, const nlohmann::json&)> emit);

// One input event as the profile named it: op "down", "up", "tap", "type" or "button"
// (a mouse click); mouse presses and releases are "down"/"up" with mouse set.
struct ReportedInput {
  std::string op;
  std::string key;
  bool mouse = false;
};
using InputReport = std::function<void(const ReportedInput&)>;

// Reports what the injector below it sent, after it was sent: a combination as its keys down
// in order, the last one tapped and the others up in reverse, the way the desktop injector
// sends it. Nothing is reported for a call that failed.
class ReportingInputInjector final : public engine::InputInjector {
 public:
  ReportingInputInjector(std::shared_ptr<engine::InputInjector> next, InputReport report)
      : next_(std::move(next)), report_(std::move(report)) {}
  base::Error KeyCombo(const std::vector<std::string>& keys) override;
  base::Error MouseClick(const std::string& button) override;
  base::Error MouseDown(const std::string& button) override;
  base::Error MouseUp(const std::string& button) override;
  base::Error PressKey(const std::string& key) override;
  base::Error ReleaseKey(const std::string& key) override;
  base::Error TypeText(const std::string& text) override;

 private:
  std::shared_ptr<engine::InputInjector> next_;
  InputReport report_;
};

// The pipeline's injector: the built-in blocked keybinds, then the report, then the desktop
// injector over synth. A null report leaves the reporting layer out.
std::shared_ptr<engine::InputInjector> NewListenInputChain(
    std::shared_ptr<platform::InputSynth> synth, InputReport report);

// "xtest": the X display ($DISPLAY); "record": nothing leaves the process.
base::Result<std::shared_ptr<platform::InputSynth>> NewListenSynth(const std::string& mode);

// Tells each reply it is given and plays nothing ("silent"), or also says it with the espeak-ng
// program ("espeak"; the call returns when espeak-ng has finished or the player is cancelled),
// or plays it through the product's cached player with the tone voice ("tone": the reply as
// the player resolved it is told, and the confirmation tone plays on the default output).
using SpeechReport = std::function<void(const std::string& text)>;
base::Result<std::shared_ptr<engine::CachedTTSPlayer>> NewListenPlayer(const std::string& mode,
                                                                       SpeechReport report);

nlohmann::ordered_json InputLine(const ReportedInput& input);

// A push-to-talk key pressed and released by the caller (a script played along with the audio).
class ScriptedPTT final : public engine::PTTProvider {
 public:
  explicit ScriptedPTT(std::string source) : source_(std::move(source)) {}
  bool IsPressed() override { return pressed_.load(); }
  void OnPress(engine::PTTCallback cb) override { onPress_ = std::move(cb); }
  void OnRelease(engine::PTTCallback cb) override { onRelease_ = std::move(cb); }
  base::Error SetBinding(const std::string&) override { return {}; }
  void SetSource(const std::string&) override {}
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }

  void Apply(bool press) {
    pressed_ = press;
    const engine::PTTCallback& cb = press ? onPress_ : onRelease_;
    if (cb) cb(source_);
  }

 private:
  std::string source_;
  std::atomic<bool> pressed_{false};
  engine::PTTCallback onPress_, onRelease_;
};

}  // namespace ombrel::dev
