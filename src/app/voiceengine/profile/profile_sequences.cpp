#include "app/voiceengine/profile/profile_sequences.h"

#include "base/text/unicode.h"
#include "engine/execution/execution_timings_rules.h"
#include "engine/sequence/from_profile.h"

namespace ombrel::app {

std::vector<Sequence> applicableSequences(const Profile& profile) {
  std::vector<Sequence> out;
  for (const Sequence& s : profile.Sequences) {
    std::string source = base::TrimLower(s.Source);
    if (source.empty()) source = "manual";
    if (source == "manual" || (source == "learned" && profile.SequencesEnabled)) out.push_back(s);
  }
  return out;
}

std::map<std::string, std::vector<std::string>> sequenceBindingMap(const engine::BindingDefMap& bindings) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [actionID, b] : bindings) {
    const std::string type = base::TrimLower(b.Type);
    const std::string key(base::TrimUnicodeSpace(b.Key));
    if ((!type.empty() && type != "keyboard") || key.empty()) continue;
    std::vector<std::string> keys;
    for (const std::string& m : b.Modifiers) {
      std::string_view trimmed = base::TrimUnicodeSpace(m);
      if (!trimmed.empty()) keys.emplace_back(trimmed);
    }
    keys.push_back(key);
    out[actionID] = std::move(keys);
  }
  return out;
}

std::map<std::string, int64_t> bindingDurationMap(const engine::BindingDefMap& bindings) {
  std::map<std::string, int64_t> out;
  for (const auto& [actionID, b] : bindings) {
    const int64_t hold =
        b.HoldDurationMs > 0 ? b.HoldDurationMs : engine::DefaultHoldDurationMs(base::TrimLower(b.ActivationMode));
    if (hold > 0) out[actionID] = hold;
  }
  return out;
}

engine::SequenceRunMap convertProfileSequenceRuns(const std::vector<Sequence>& sequences) {
  engine::SequenceRunMap out;
  for (const Sequence& s : sequences) {
    if (!s.Enabled) continue;
    engine::SequenceRun run;
    run.Name = s.Name;
    if (!s.TtsStart.empty()) run.Steps.push_back({.Type = "tts", .Text = s.TtsStart});
    for (engine::SequenceRunStep& step : sequence::FromProfile(s.Steps)) run.Steps.push_back(std::move(step));
    if (!s.TtsEnd.empty()) run.Steps.push_back({.Type = "tts", .Text = s.TtsEnd});
    out[s.ID] = std::move(run);
  }
  return out;
}

}  // namespace ombrel::app
