#include "ombrel-dev/listen_assembly.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/voiceengine/start/blocked_combinations.h"
#include "base/files/read_file.h"
#include "base/formats/bounded_json.h"
#include "bindings/binding_service.h"
#include "engine/executor/composite_executor.h"
#include "engine/executor/native_input_executor.h"
#include "engine/executor/policy_input_injector.h"
#include "engine/pipeline/pipeline.h"
#include "engine/resolver/cachefile/cache_write_coordinator.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/manual/manual_match_index.h"
#include "engine/resolver/learned/proximity_scorer.h"
#include "engine/sequence/from_profile.h"
#include "engine/sequence/state_event.h"
#include "engine/tts/cached_player.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "ombrel-dev/speech_engines.h"
#include "platform/input/recording_input_synth.h"
#include "app/profiles/profile_json.h"
#include "app/profiles/profile_views.h"
#include "ombrel-dev/dev_profiles.h"
#include "platform/process/process.h"

namespace ombrel::dev {

namespace {

// Each sequence with an ID and steps becomes a run.
void readListenSequenceRuns(const app::Profile& profile, engine::SequenceRunMap& runs) {
  for (const app::Sequence& entry : profile.Sequences) {
    if (entry.ID.empty() || entry.Steps.IsAbsent()) continue;
    runs[entry.ID] = engine::SequenceRun{entry.Name.empty() ? entry.ID : entry.Name,
                                         sequence::FromProfile(entry.Steps), {}};
  }
}

// "bindings": each entry is the action's description for the gateway and its binding.
base::Error readListenBindings(const nlohmann::json& actions,
                               engine::PipelineProfileConfiguration& c) {
  try {
    for (const auto& [id, entry] : actions.items()) {
      if (!entry.is_object()) continue;
      engine::BindingDef def;
      def.Type = entry.value("type", "");
      def.Key = entry.value("key", "");
      def.Modifiers = entry.value("modifiers", std::vector<std::string>{});
      def.Button = entry.value("button", int64_t{0});
      def.DeviceID = entry.value("device_id", int64_t{0});
      def.HoldDurationMs = entry.value("hold_duration_ms", int64_t{0});
      c.Bindings[id] = entry;
      c.BindingDefs[id] = std::move(def);
    }
  } catch (const nlohmann::json::exception& e) {
    return base::Error::New(std::string("read profile bindings: ") + e.what());
  }
  return {};
}

// The learned cache of one run: held in memory for its one owner, never written anywhere.
class RunCacheStore final : public resolver::CacheStore {
 public:
  base::Result<resolver::CacheFile> Load(const resolver::CacheOwnerScope&) override {
    std::lock_guard lk(mu_);
    return file_;
  }
  base::Error Save(const resolver::CacheOwnerScope&, const resolver::CacheFile& record) override {
    std::lock_guard lk(mu_);
    file_ = record;
    return {};
  }

 private:
  std::mutex mu_;
  resolver::CacheFile file_;
};

}  // namespace

base::Result<ListenProfile> ListenProfileFromRecord(const app::Profile& record,
                                                   const nlohmann::json& actions) {
  ListenProfile out;
  out.commands = app::ResolverProfileCommands(record);
  engine::PipelineProfileConfiguration& c = out.configuration;
  c.ProfileID = record.ID;
  c.ProfileName = record.Name;
  c.GameID = record.GameID;
  c.PersonalityID = record.PersonalityID;
  c.ActiveBindingSetID = record.ActiveBindingSetID;
  c.AllowUnverifiedActions = record.AllowUnverifiedActions;
  c.AlwaysConfirmActions = record.AlwaysConfirmActions;
  c.BindingExecutionTimings = record.BindingExecutionTimings;
  // The profile's own binding files (and the game's defaults, of which the dev tool knows
  // none) through the binding service, as the voice engine service hands them over.
  auto service = bindings::NewBindingService({.profiles = app::StaticBindingProfileLookup({record})});
  c.BindingDefs = *service->GetActiveBindings(c.ProfileID);
  c.BindingDefCandidates = service->GetActiveBindingCandidates(c.ProfileID);
  c.ResponseLocale = "en-US";
  c.SystemResponseLocale = "en-US";
  c.SequencesEnabled = true;
  c.SequenceInterruptionMode = "halt";
  readListenSequenceRuns(record, c.SequenceRuns);
  if (actions.is_object()) TRY(readListenBindings(actions, c));
  return out;
}

base::Result<ListenProfile> ParseListenProfile(const std::string& json) {
  nlohmann::json p = TRY_WRAP(base::DecodeJson(json), "read profile");
  if (!p.is_object()) return base::Failf("read profile: not a JSON object");
  // A listen profile's "bindings" may be the developer's map of the actions a gateway answer
  // can name, not the stored record's list: it is taken out before the record is read.
  nlohmann::json actions;
  if (auto it = p.find("bindings"); it != p.end() && it->is_object()) {
    actions = *it;
    p.erase(it);
  }
  app::Profile record = TRY_WRAP(app::DecodeProfile(p.dump()), "read profile");
  return ListenProfileFromRecord(record, actions);
}

base::Result<ListenProfile> ReadStoredListenProfile(const std::string& config_dir,
                                                    const std::string& profile_id) {
  app::Profile record = TRY(ReadStoredProfile(config_dir, profile_id));
  return ListenProfileFromRecord(record, nlohmann::json());
}

base::Result<ListenProfile> ReadListenProfile(const std::string& path) {
  auto text = base::ReadUserFile(path, base::kStoredFileLimit);
  if (!text) return base::Fail(base::Wrapf(text.error(), "open profile {}", path));
  return TRY_WRAP(ParseListenProfile(*text), path);
}

base::Result<std::shared_ptr<resolver::FastTrackResolver>> NewListenResolver(
    const ListenProfile& profile, bool learning) {
  // The voice engine service's scorer settings.
  auto scorer =
      std::make_shared<resolver::KeywordProximityScorer>(resolver::ProximityConfig{0.7, 0.02});
  std::shared_ptr<resolver::CacheStore> store;
  if (learning) store = std::make_shared<RunCacheStore>();
  std::shared_ptr<resolver::FastTrackResolver> r =
      resolver::NewFastTrackResolver(store, scorer, nullptr);
  const resolver::ProfileCommands& p = profile.commands;
  r->LoadManualProfile(p.ID, p.ManualCommands, p.LearnedCommands);
  auto index = resolver::PrepareManualIndex(base::Context::Background(), p.ManualCommands);
  if (!index) return base::Fail(base::Wrap(index.error(), "prepare manual index"));
  r->InstallManualIndex(*index);
  r->LoadSequencesForProfile(p.ID, p.Sequences);
  if (store) {
    resolver::ContextHashInput input;
    input.ProfileID = p.ID;
    input.GameID = p.GameID;
    input.PersonalityID = p.PersonalityID;
    input.ActiveSetID = p.ActiveBindingSetID;
    resolver::SHA256ContextHasher hasher;
    TRY_WRAP(r->LoadCache(resolver::CacheOwnerScope{"ombrel-dev", p.ID}, input, &hasher),
             "load the run's learned cache");
  }
  return r;
}

base::Error ApplyListenProfile(engine::Pipeline& pipeline, const ListenProfile& profile) {
  engine::ProfileConfigurationTransition t = pipeline.BeginProfileConfigurationTransition();
  if (!pipeline.ApplyProfileConfiguration(t, profile.configuration)) {
    pipeline.AbortProfileConfigurationTransition(t);
    return base::Error::New("apply profile: the pipeline refused the configuration");
  }
  return {};
}

void UseListenSequenceRunner(
    engine::Pipeline& pipeline, std::shared_ptr<engine::InputInjector> input,
    std::function<void(const std::string&, const nlohmann::json&)> emit) {
  // No vJoy or axis driver here: those steps do nothing. Spoken steps go through the
  // pipeline's own speech, which the run's lease provides.
  auto commands = std::make_shared<executor::CompositeExecutor>(std::move(input), nullptr, nullptr);
  pipeline.SetSequenceRunner(sequence::NewExecutor(commands, nullptr, pipeline.SequenceConfirmCh(),
                                                   sequence::SequenceStateEvents(std::move(emit)),
                                                   {}, {}));
}

base::Error ReportingInputInjector::KeyCombo(const std::vector<std::string>& keys) {
  TRY(next_->KeyCombo(keys));
  if (keys.empty()) return {};
  for (size_t i = 0; i + 1 < keys.size(); ++i) report_({"down", keys[i]});
  report_({"tap", keys.back()});
  for (size_t i = keys.size() - 1; i-- > 0;) report_({"up", keys[i]});
  return {};
}

base::Error ReportingInputInjector::MouseClick(const std::string& button) {
  TRY(next_->MouseClick(button));
  report_({"button", button, true});
  return {};
}

base::Error ReportingInputInjector::MouseDown(const std::string& button) {
  TRY(next_->MouseDown(button));
  report_({"down", button, true});
  return {};
}

base::Error ReportingInputInjector::MouseUp(const std::string& button) {
  TRY(next_->MouseUp(button));
  report_({"up", button, true});
  return {};
}

base::Error ReportingInputInjector::PressKey(const std::string& key) {
  TRY(next_->PressKey(key));
  report_({"down", key});
  return {};
}

base::Error ReportingInputInjector::ReleaseKey(const std::string& key) {
  TRY(next_->ReleaseKey(key));
  report_({"up", key});
  return {};
}

base::Error ReportingInputInjector::TypeText(const std::string& text) {
  TRY(next_->TypeText(text));
  report_({"type", text});
  return {};
}

std::shared_ptr<engine::InputInjector> NewListenInputChain(
    std::shared_ptr<platform::InputSynth> synth, InputReport report) {
  std::shared_ptr<engine::InputInjector> chain =
      std::make_shared<executor::NativeInputExecutor>(std::move(synth));
  // Without a report (the benchmark) nothing is printed, so the layer is left out.
  if (report) chain = std::make_shared<ReportingInputInjector>(chain, std::move(report));
  // The product's policy without settings: the six built-in combinations.
  return std::make_shared<executor::PolicyInputInjector>(chain,
                                                         app::BlockedKeybindProviderFor(nullptr));
}

base::Result<std::shared_ptr<platform::InputSynth>> NewListenSynth(const std::string& mode) {
  if (mode == "xtest") return TRY_WRAP(platform::NewX11InputSynth(), "open the X display");
  if (mode == "record") {
    return std::shared_ptr<platform::InputSynth>(std::make_shared<platform::RecordingInputSynth>());
  }
  return base::Failf("--inject {}: want xtest or record", mode);
}

namespace {

class ListenPlayer final : public engine::CachedTTSPlayer {
 public:
  ListenPlayer(bool speak, SpeechReport report) : speak_(speak), report_(std::move(report)) {}

  base::Error Cancel() override {
    std::lock_guard lk(mu_);
    if (current_) current_();
    return {};
  }

  base::Error Play(const base::Context& ctx, const engine::TTSRequest& in) override {
    engine::TTSRequestNormalizer normalizer;
    {
      std::lock_guard lk(mu_);
      normalizer = normalizer_;
    }
    engine::TTSRequest req = normalizer ? normalizer(in) : in;
    if (req.OnTextResolved) req.OnTextResolved(req.Text);
    if (report_) report_(req.Text);
    if (req.OnPlaybackStarted) req.OnPlaybackStarted();
    if (!speak_ || req.Text.empty()) return {};
    base::CancelableContext play = base::WithCancel(ctx);
    {
      std::lock_guard lk(mu_);
      current_ = play.cancel;
    }
    platform::ProcessSpec spec;
    // The text goes in on standard input, never as an argument the program could parse.
    spec.argv = {"espeak-ng", "-v", "en-us", "--stdin"};
    spec.stdin_mode = platform::StdioMode::kPipe;
    spec.stdin_data = req.Text;
    spec.stdout_mode = platform::StdioMode::kNull;
    spec.stderr_mode = platform::StdioMode::kNull;
    spec.kill_grace = std::chrono::milliseconds(0);
    auto ran = platform::Run(play.ctx, spec, std::chrono::seconds(30));
    {
      std::lock_guard lk(mu_);
      current_ = nullptr;
    }
    if (!ran) return base::Wrap(ran.error(), "espeak-ng");
    if (!ran->status.success() && !ran->timed_out) {
      return base::Error::Format("espeak-ng: {}", platform::ToString(ran->status));
    }
    return {};
  }

  void SetEngine(std::shared_ptr<engine::TTSEngine>) override {}
  void SetRequestNormalizer(engine::TTSRequestNormalizer n) override {
    std::lock_guard lk(mu_);
    normalizer_ = std::move(n);
  }
  void SetVolume(int64_t) override {}
  base::Error Start() override { return {}; }
  base::Error Stop() override { return Cancel(); }

 private:
  const bool speak_;
  SpeechReport report_;
  std::mutex mu_;
  engine::TTSRequestNormalizer normalizer_;
  std::function<void()> current_;
};

// The product's cached player, reporting the text it resolved for each reply.
class ReportingPlayer final : public engine::CachedTTSPlayer {
 public:
  ReportingPlayer(std::shared_ptr<engine::CachedTTSPlayer> next, SpeechReport report)
      : next_(std::move(next)), report_(std::move(report)) {}
  base::Error Cancel() override { return next_->Cancel(); }
  base::Error Play(const base::Context& ctx, const engine::TTSRequest& in) override {
    engine::TTSRequest req = in;
    req.OnTextResolved = [this, own = in.OnTextResolved](const std::string& text) {
      if (report_) report_(text);
      if (own) own(text);
    };
    return next_->Play(ctx, req);
  }
  void SetEngine(std::shared_ptr<engine::TTSEngine> e) override { next_->SetEngine(std::move(e)); }
  void SetRequestNormalizer(engine::TTSRequestNormalizer n) override {
    next_->SetRequestNormalizer(std::move(n));
  }
  void SetVolume(int64_t v) override { next_->SetVolume(v); }
  base::Error Start() override { return next_->Start(); }
  base::Error Stop() override { return next_->Stop(); }

 private:
  std::shared_ptr<engine::CachedTTSPlayer> next_;
  SpeechReport report_;
};

}  // namespace

base::Result<std::shared_ptr<engine::CachedTTSPlayer>> NewListenPlayer(const std::string& mode,
                                                                       SpeechReport report) {
  if (mode == "silent" || mode == "espeak") {
    return std::shared_ptr<engine::CachedTTSPlayer>(
        std::make_shared<ListenPlayer>(mode == "espeak", std::move(report)));
  }
  std::optional<tts::Voice> voice;
  if (mode == "tone") voice = tts::GetVoice("tone-only");
  if (!voice) return base::Failf("--speech {}: want silent, espeak or tone", mode);
  std::shared_ptr<platform::AudioContext> audio = DevAudioContext();
  VoiceEngine speaker = TRY(NewVoiceEngine(*voice, audio));
  auto player = std::make_shared<tts::cachedTTSPlayer>(speaker.engine, nullptr, audio, 100);
  return std::shared_ptr<engine::CachedTTSPlayer>(
      std::make_shared<ReportingPlayer>(player, std::move(report)));
}

nlohmann::ordered_json InputLine(const ReportedInput& input) {
  // Every line names its key or button under "key"; a mouse press or release also says
  // "mouse", so it is not read as a key of the same name.
  nlohmann::ordered_json line{{"event", "input"}, {"op", input.op}, {"key", input.key}};
  if (input.mouse && input.op != "button") line["mouse"] = true;
  return line;
}

}  // namespace ombrel::dev
