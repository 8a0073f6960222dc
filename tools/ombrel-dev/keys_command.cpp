// ombrel-dev keys: sends a "+"-joined key combination through the composite executor and the
// blocked-keybind policy, to the X display (or, with --dry-run, to the recording back-end
// only), and prints one JSON line per input event.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/voiceengine/start/component_factories.h"
#include "engine/executor/composite_executor.h"
#include "ombrel-dev/cli.h"
#include "platform/input/recording_input_synth.h"

namespace ombrel::dev {

int RunKeys(const Command& self, Args args) {
  bool dry_run = false;
  std::vector<std::string_view> rest;
  for (std::string_view a : args) {
    if (a == "--dry-run") {
      dry_run = true;
    } else {
      rest.push_back(a);
    }
  }
  static constexpr std::string_view kKnown[] = {"combo"};
  auto flags = ParseFlags(rest, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  auto combo = flags->Get("combo");
  if (!combo || combo->empty()) return ReportUsage(self, "--combo is required");

  std::vector<std::string> keys;
  size_t start = 0;
  while (true) {
    const size_t plus = combo->find('+', start);
    keys.push_back(combo->substr(start, plus == std::string::npos ? plus : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }

  std::shared_ptr<platform::InputSynth> real;
  if (!dry_run) {
    auto x11 = platform::NewX11InputSynth();
    if (!x11) return ReportError(self, x11.error());
    real = *x11;
  }
  auto recorder = std::make_shared<platform::RecordingInputSynth>(real);
  // The product's chain without settings: the six built-in blocked combinations.
  std::shared_ptr<engine::InputInjector> policy = app::NewPolicyInputChain(recorder, nullptr);
  executor::CompositeExecutor composite(policy, nullptr, nullptr);
  engine::ExecutorCommand cmd;
  cmd.Type = "key_combo";
  cmd.Keys = keys;
  base::Error err = composite.Execute(cmd);
  for (const platform::InputEvent& e : recorder->Events()) {
    PrintJsonLine({{"event", e.kind}, {"key", e.name}, {"at_ms", e.at.count()}});
  }
  if (err) return ReportError(self, err);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"keys", "--combo KEYS [--dry-run]",
    "send a key combination such as LCTRL+LSHIFT+F through the executor (--dry-run: "
    "record only) and print each input event",
    RunKeys}};
}  // namespace

}  // namespace ombrel::dev
