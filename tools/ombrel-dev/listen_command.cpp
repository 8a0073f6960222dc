// ombrel-dev listen: runs the voice pipeline over a WAV (file capture, Silero voice-activity
// detection, the recogniser, optionally the keyword spotter) and prints one JSON line per
// engine event, {"audio_ms":N,"t_ms":T,"event":NAME,"payload":{...}}, plus the speech hand-off
// to the controller ("speech-start", "speech-capture" with the finished transcript). audio_ms is
// how much of the WAV had been delivered when the line was written; t_ms is the monotonic time
// since the run began.
//
// --profile F.json loads one profile entry of "profiles.json" (see listen_assembly.h) into the
// local resolver and the pipeline's profile configuration, so a spoken manual command acts;
// --config DIR --profile-id ID takes the stored profile of a configuration folder instead.
// Without --gateway nobody is signed in, so only manual commands match, as in the product. Each input event sent
// is printed as {"event":"input","op":"down|up|tap|type|button","key":NAME} with the key named
// as in the profile (mouse presses carry "button" instead of "key"). --inject xtest also sends
// it to the X display ($DISPLAY); --inject record (the default) sends it nowhere. Without
// --profile every utterance is printed as {"event":"resolve",...} and resolves to nothing.
// Replies are printed as {"event":"speech","text":...}; --speech espeak also says them, --speech
// tone plays them through the cached speech player with the tone voice.
//
// --ptt-script FILE holds lines "press MS [SOURCE]" and "release MS [SOURCE]" (SOURCE
// "profile" or "system", default "profile"; MS from the start of the audio; "#" comments): the
// key is pressed and released as the audio reaches those points, and the matching push-to-talk
// mode is switched on.
//
// --gateway URL resolves a phrase that misses locally through the AI gateway at URL (a fake on
// loopback in tests): the English resolve policy of the profile's game is fetched first. Each
// answer is printed as {"event":"gateway-answer",...} and then handled as the product does
// (executed, spoken, logged; a thinking filler while a slow answer is awaited); action-log
// records arrive as "ombrel:action-log" events. What an answer teaches is saved in a learned
// cache kept for the run ("ombrel:cache-updated"), or without --profile printed as
// {"event":"learned-rule",...}.
//
// A spoken system request (the system push-to-talk key, "system" in --ptt-script, or the system
// wake word, --system-wake-word W) goes to the system assistant: signed out it runs the local
// controls ("volume down", "pause", ...), with --gateway it is sent to the gateway's "/system".
// Each system-chat line is printed as {"event":"system-chat","role":...,"text":...,"status":...};
// navigation arrives as "ombrel:navigate" events. --wake-word W is the profile wake word.
#include <array>
#include <charconv>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "app/shell/gamedetection/window_detector.h"
#include "app/voiceengine/start/component_factories.h"
#include "base/files/read_file.h"
#include "base/formats/bounded_json.h"
#include "engine/audio/file_capture.h"
#include "engine/gateway/http_client.h"
#include "engine/gateway/records/records_json.h"
#include "engine/models/model_manager.h"
#include "engine/pipeline/pipeline.h"
#include "engine/stt/processor_catalogue.h"
#include "ombrel-dev/cli.h"
#include "ombrel-dev/listen_assembly.h"
#include "sherpa/runtime.h"
#include "sherpa/wave.h"

namespace ombrel::dev {
namespace {

constexpr int64_t kSampleRate = 16000;
constexpr int64_t kTrailingSilenceSamples = kSampleRate;
constexpr uint64_t kScriptFileLimit = 1u << 20;

struct ScriptStep {
  int64_t atMs = 0;
  bool press = false;
  std::string source;
};

base::Result<std::vector<ScriptStep>> ReadScript(const std::string& path) {
  auto text = base::ReadUserFile(path, kScriptFileLimit);
  if (!text) return base::Fail(base::Wrapf(text.error(), "open ptt script {}", path));
  std::istringstream in(*text);
  std::vector<ScriptStep> steps;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string verb;
    if (!(fields >> verb)) continue;
    ScriptStep s;
    std::string source = "profile";
    if ((verb != "press" && verb != "release") || !(fields >> s.atMs) || s.atMs < 0) {
      return base::Failf("ptt script line {}: want \"press|release MS [SOURCE]\"", n);
    }
    fields >> source;
    s.press = verb == "press";
    s.source = source;
    steps.push_back(s);
  }
  return steps;
}

// The file's time, slower than the system's by a whole factor: a build too slow to keep up with
// audio in real time (a sanitised one) hears the file at a pace it can take, as a faster
// machine hears a microphone. Only the file capture runs on it.
class SlowedClock final : public base::Clock {
 public:
  explicit SlowedClock(int factor) : factor_(factor), origin_(base::SystemClock().Now()) {}
  base::MonoTime Now() const override { return origin_ + (base::SystemClock().Now() - origin_) / factor_; }
  base::WallTime WallNow() const override { return base::SystemClock().WallNow(); }
  base::Error Sleep(const base::Context& ctx, std::chrono::nanoseconds d) override {
    return base::SystemClock().Sleep(ctx, d * factor_);
  }
  base::Error SleepUntil(const base::Context& ctx, base::MonoTime t) override {
    return base::SystemClock().SleepUntil(ctx, origin_ + (t - origin_) * factor_);
  }
  base::Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override {
    return base::SystemClock().AfterFunc(d * factor_, std::move(fn));
  }
  base::Ticker NewTicker(std::chrono::nanoseconds period) override {
    return base::SystemClock().NewTicker(period * factor_);
  }

 private:
  const int factor_;
  const base::MonoTime origin_;
};

constexpr int kMaxSlowdown = 16;

base::Result<int> SlowdownOf(const Flags& flags) {
  const std::optional<std::string> text = flags.Get("slowdown");
  if (!text) return 1;
  int factor = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), factor);
  if (ec != std::errc() || end != text->data() + text->size() || factor < 1 || factor > kMaxSlowdown) {
    return base::Failf("--slowdown wants a whole number from 1 to {}", kMaxSlowdown);
  }
  return factor;
}

// File capture that counts the audio it delivered and plays the key script along with it.
// Delivery starts only once the pipeline's callback is installed: the pipeline starts its
// capture before it installs the callback (and a keyword spotter starts in between), and
// the file must not play its first blocks to nobody.
class ScriptedCapture final : public engine::AudioCapture {
 public:
  // fileSamples: the file's length; after it, trailingSamples of silence at the file's pace.
  ScriptedCapture(std::shared_ptr<engine::AudioCapture> inner, std::vector<ScriptStep> script,
                  std::shared_ptr<ScriptedPTT> profile, std::shared_ptr<ScriptedPTT> system,
                  int64_t fileSamples, int64_t trailingSamples, int slowdown)
      : inner_(std::move(inner)),
        script_(std::move(script)),
        profile_(std::move(profile)),
        system_(std::move(system)),
        fileSamples_(fileSamples),
        trailingSamples_(trailingSamples),
        slowdown_(slowdown) {}

  base::Result<std::vector<engine::AudioDevice>> ListInputDevices() override {
    return inner_->ListInputDevices();
  }
  base::Result<std::vector<engine::AudioDevice>> ListOutputDevices() override {
    return inner_->ListOutputDevices();
  }
  void SetOnSamples(engine::SamplesCallback cb) override {
    std::lock_guard lk(mu_);
    cb_ = std::move(cb);
    installed_.notify_all();
  }
  base::Error Start(const std::string& id) override {
    {
      std::lock_guard lk(mu_);
      stopping_ = false;
    }
    inner_->SetOnSamples([this](engine::SampleSpan s, double level) { Deliver(s, level); });
    return inner_->Start(id);
  }
  base::Error Stop() override {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      installed_.notify_all();
    }
    return inner_->Stop();
  }
  int64_t DeliveredMs() const { return delivered_.load() * 1000 / kSampleRate; }

 private:
  // On the file's playback thread, which waits here until there is someone to play to.
  void Deliver(engine::SampleSpan s, double level) {
    engine::SamplesCallback cb;
    {
      std::unique_lock lk(mu_);
      installed_.wait(lk, [&] { return cb_ || stopping_; });
      if (!cb_) return;
      cb = cb_;
    }
    const int64_t ms = delivered_.load() * 1000 / kSampleRate;
    while (next_ < script_.size() && script_[next_].atMs <= ms) {
      const ScriptStep& step = script_[next_++];
      (step.source == "system" ? system_ : profile_)->Apply(step.press);
    }
    cb(s, level);
    delivered_ += static_cast<int64_t>(s.size());
    if (delivered_.load() >= fileSamples_ && !trailed_) {
      trailed_ = true;
      DeliverTrailingSilence(cb, s.empty() ? size_t{512} : s.size());
    }
  }

  // A microphone goes on hearing the room after the speaker stops, and the voice detector
  // closes a phrase only on that silence; a file simply ends, so a phrase spoken up to its
  // last sample would never be heard.
  void DeliverTrailingSilence(const engine::SamplesCallback& cb, size_t block) {
    const std::vector<int16_t> quiet(block, 0);
    const auto pace = std::chrono::microseconds(static_cast<int64_t>(block) * 1'000'000 / kSampleRate) * slowdown_;
    for (int64_t sent = 0; sent < trailingSamples_; sent += static_cast<int64_t>(block)) {
      {
        std::lock_guard lk(mu_);
        if (stopping_) return;
      }
      std::this_thread::sleep_for(pace);
      cb(engine::SampleSpan(quiet), 0.0);
      delivered_ += static_cast<int64_t>(block);
    }
  }

  std::shared_ptr<engine::AudioCapture> inner_;
  std::vector<ScriptStep> script_;
  size_t next_ = 0;  // the audio thread's only
  std::shared_ptr<ScriptedPTT> profile_, system_;
  std::atomic<int64_t> delivered_{0};
  std::mutex mu_;
  std::condition_variable installed_;
  engine::SamplesCallback cb_;  // the pipeline's, once installed
  bool stopping_ = false;
  const int64_t fileSamples_, trailingSamples_;
  const int slowdown_;
  bool trailed_ = false;  // the audio thread's only
};

// Records what the controller would resolve and what a gateway answer would teach it; prints
// each request and each rule.
class RecordingResolver final : public engine::Resolver, public gateway::LearnedRuleStore {
 public:
  explicit RecordingResolver(std::function<void(const nlohmann::ordered_json&)> print)
      : print_(std::move(print)) {}
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  engine::ResolveResult Resolve(const std::string& utterance, const std::string& profile,
                                const std::string&) override {
    print_({{"event", "resolve"}, {"utterance", utterance}, {"profile_id", profile}});
    return {};
  }
  base::Error SaveLearnedRule(const std::string& profile, const gateway::NewRule& rule) override {
    print_({{"event", "learned-rule"},
            {"profile_id", profile},
            {"phrase", rule.Phrase},
            {"action_id", rule.ActionID}});
    return {};
  }

 private:
  std::function<void(const nlohmann::ordered_json&)> print_;
};

// The developer's stand-in session: a fixed bearer that only a fake gateway accepts.
class DevToken final : public gateway::TokenProvider {
 public:
  std::string AccessToken() override { return "ombrel-dev"; }
  base::Result<std::string> RefreshToken() override {
    return base::Fail(base::Error::New("no session to re-validate"));
  }
};

// Wires the gateway into the pipeline and publishes the policy it answers for the profile's
// game. Answers go through the pipeline's own response handling, each printed first as
// {"event":"gateway-answer",...}; what it does then arrives as events, input and speech lines.
// Learned rules go to store.
void UseGateway(engine::Pipeline& pipeline, const std::string& url,
                const std::function<void(const nlohmann::ordered_json&)>& print,
                std::shared_ptr<gateway::LearnedRuleStore> store) {
  gateway::Config cfg = gateway::DefaultConfig();
  cfg.BaseURL = url;
  auto client = gateway::NewHTTPClient(cfg, std::make_shared<DevToken>());
  pipeline.SetGateway(client, std::move(store));
  // The title of the desktop's foreground window goes with every resolve, as in the product.
  pipeline.SetWindowDetector(std::make_shared<app::DesktopWindowDetector>());
  gateway::ResolvePolicyRequest req;
  req.GameID = pipeline.GetGameID();
  req.SpeechLocale = "en-US";
  req.ResponseLocale = "en-US";
  auto policy = client->FetchResolvePolicy(base::Context::Background(), req);
  if (!policy) {
    print({{"event", "gateway-policy"}, {"error", policy.error().Message()}});
  } else {
    print({{"event", "gateway-policy"}, {"accepted", pipeline.SetResolvePolicySnapshot(*policy)}});
  }
  engine::naturalCommandHandoffs h = pipeline.NaturalCommandHandoffs();
  h.handleAIResponseWithTTSContextForOperation =
      [print, dispatch = h.handleAIResponseWithTTSContextForOperation](
          gateway::AIResponse& r, const std::string& transcript, const engine::naturalCommandRef& op,
          int64_t networkMs, const engine::ttsVariantRequestContext& speech,
          const engine::gatewayResolveAuthority& a) {
        nlohmann::ordered_json line{{"event", "gateway-answer"},
                                    {"transcript", transcript},
                                    {"type", r.Type},
                                    {"tts_text", r.TTSText},
                                    {"network_ms", networkMs}};
        if (!r.Commands.empty()) {
          line["commands"] = base::ParseOrderedJson(r.Commands);
        }
        print(line);
        return dispatch(r, transcript, op, networkMs, speech, a);
      };
  pipeline.SetNaturalCommandHandoffs(std::move(h));
}

// The system chat of the run: every line printed, filed under the developer's owner.
class PrintingChatSink final : public engine::SystemChatSink {
 public:
  explicit PrintingChatSink(std::function<void(const nlohmann::ordered_json&)> print)
      : print_(std::move(print)) {}
  void AppendSystemChatEntry(const engine::SystemChatEntry& e) override {
    print_({{"event", "system-chat"},
            {"role", e.Role},
            {"text", e.Text},
            {"source", e.Source},
            {"status", e.Status}});
  }
  std::string CurrentSystemChatOwnerID() override { return "ombrel-dev"; }

 private:
  std::function<void(const nlohmann::ordered_json&)> print_;
};

// How long the engine must stay silent after the last audio before the run ends.
constexpr auto kQuietBeforeStop = std::chrono::milliseconds(700);

base::Result<models::ModelManager> Locator(const Flags& flags) {
  if (auto root = flags.Get("models")) return models::ModelManager(*root, *root);
  return models::NewModelManager({});
}

// Stops the run once the audio is delivered and the engine has been quiet and back to
// listening for a while; bounded, so a stuck engine still ends the run.
void WaitForQuiet(engine::Pipeline& pipeline, const ScriptedCapture& capture,
                  std::chrono::milliseconds audioLength, int slowdown, std::mutex& outMu,
                  const std::chrono::steady_clock::time_point& lastOutput) {
  std::this_thread::sleep_for(audioLength * slowdown);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < giveUp) {
    const bool delivered = capture.DeliveredMs() >= audioLength.count();
    std::chrono::steady_clock::time_point last;
    {
      std::lock_guard lk(outMu);
      last = lastOutput;
    }
    const engine::EngineState state = pipeline.GetState().State;
    const bool settled = state == engine::EngineState::kListening ||
                         state == engine::EngineState::kIdle;
    if (delivered && settled && std::chrono::steady_clock::now() - last >= kQuietBeforeStop) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

base::Error Run(const Flags& flags) {
  TRY(sherpa::CheckRuntime());
  const std::string wavPath = *flags.Get("wav");
  const int slowdown = TRY(SlowdownOf(flags));
  sherpa::Wave wave = TRY(sherpa::ReadWave(wavPath));
  const auto fileSamples = static_cast<int64_t>(wave.samples.size());
  // The file, then a second of silence after it, as a microphone would go on delivering.
  const auto audioLength =
      std::chrono::milliseconds((fileSamples + kTrailingSilenceSamples) * 1000 / std::max(wave.sample_rate, 1));
  std::vector<ScriptStep> script;
  if (auto path = flags.Get("ptt-script")) script = TRY(ReadScript(*path));
  std::optional<ListenProfile> profile;
  if (auto path = flags.Get("profile")) profile = TRY(ReadListenProfile(*path));
  if (auto id = flags.Get("profile-id")) profile = TRY(ReadStoredListenProfile(*flags.Get("config"), *id));
  std::shared_ptr<platform::InputSynth> synth =
      TRY(NewListenSynth(flags.Get("inject").value_or("record")));
  // Lines are printed through print, defined once the capture exists.
  std::function<void(nlohmann::ordered_json)> print;
  auto player = TRY(NewListenPlayer(flags.Get("speech").value_or("silent"),
                                    [&print](const std::string& text) {
                                      print({{"event", "speech"}, {"text", text}});
                                    }));

  models::ModelManager locator = TRY(Locator(flags));
  const std::string processor =
      flags.Get("processor").value_or(stt::DefaultProcessorForLanguage("en"));
  models::STTProcessorStatus status = locator.CheckSTTProcessorWithValidator(processor);
  if (!status.Installed) return base::Error::Format("{} is not installed", status.ID);
  // The components the voice engine starts with, through its own factories and file checks.
  const app::ComponentFactories factories = app::DefaultComponentFactories();
  std::shared_ptr<engine::STTEngine> recogniser =
      TRY(factories.newStartSTT(status.ModelDir, "en", false));
  std::shared_ptr<engine::VADEngine> detector =
      TRY(factories.newStartVAD(locator.GetVADModelPath()));
  std::shared_ptr<engine::KeywordSpotter> spotter;
  const std::string wakeWord = flags.Get("wake-word").value_or("");
  const std::string systemWakeWord = flags.Get("system-wake-word").value_or("");
  if (!wakeWord.empty() || !systemWakeWord.empty()) {
    spotter = TRY(factories.newStartKWS(locator.GetKWSModelDir()));
  }

  auto profileKey = std::make_shared<ScriptedPTT>("profile");
  auto systemKey = std::make_shared<ScriptedPTT>("system");
  SlowedClock fileClock(slowdown);
  auto capture = std::make_shared<ScriptedCapture>(
      std::make_shared<audio::FileCapture>(wavPath, fileClock), script, profileKey, systemKey, fileSamples,
      kTrailingSilenceSamples, slowdown);

  std::mutex outMu;
  const auto began = std::chrono::steady_clock::now();
  auto lastOutput = began;
  print = [&](nlohmann::ordered_json line) {
    const auto now = std::chrono::steady_clock::now();
    nlohmann::ordered_json out{
        {"audio_ms", capture->DeliveredMs()},
        {"t_ms", std::chrono::duration_cast<std::chrono::milliseconds>(now - began).count()}};
    for (auto& [k, v] : line.items()) out[k] = v;
    std::lock_guard lk(outMu);
    lastOutput = now;
    PrintJsonLine(out);
  };
  auto onEvent = [&](const std::string& name, const nlohmann::json& payload) {
    if (name == "ombrel:audio-level" || name == "ombrel:audio-samples") return;
    print({{"event", name}, {"payload", payload}});
  };
  // With a gateway the profile's resolver keeps a learned cache for the run, so what an answer
  // teaches is heard locally the next time.
  const std::optional<std::string> gatewayURL = flags.Get("gateway");
  std::shared_ptr<engine::Resolver> resolver;
  std::shared_ptr<gateway::LearnedRuleStore> ruleStore;
  std::shared_ptr<resolver::FastTrackResolver> local;
  if (profile) {
    local = TRY(NewListenResolver(*profile, gatewayURL.has_value()));
    resolver = local;
    ruleStore = local;
  } else {
    auto recording = std::make_shared<RecordingResolver>(print);
    resolver = recording;
    ruleStore = recording;
  }
  auto input = NewListenInputChain(synth, [&](const ReportedInput& i) { print(InputLine(i)); });
  // No action logger: the pipeline emits each record as "ombrel:action-log".
  auto pipeline =
      engine::NewPipeline(capture, detector, recogniser, spotter, profileKey, systemKey,
                          resolver, input, nullptr, player, nullptr, onEvent, nullptr, nullptr);
  pipeline->SetSystemChatSink(std::make_shared<PrintingChatSink>(print));
  if (profile) {
    TRY(ApplyListenProfile(*pipeline, *profile));
    UseListenSequenceRunner(*pipeline, input, onEvent);
  }
  if (gatewayURL) {
    UseGateway(*pipeline, *gatewayURL, print, ruleStore);
  } else {
    // Nobody is signed in: only manual commands match, and a miss says so.
    pipeline->SetAccountIDProvider([] { return std::string(); });
  }
  pipeline->SetSpeechHandOffObserver([&](const engine::speechEvent& e) {
    if (e.kind == engine::speechEventType::kSpeechStarted) {
      print({{"event", "speech-start"}});
      return;
    }
    print({{"event", "speech-capture"},
           {"text", e.capture.result.Text},
           {"confidence", e.capture.result.Confidence},
           {"input_source", e.capture.inputSource},
           {"speech_start_generation", e.capture.speechStartGeneration}});
  });
  bool profileScripted = false, systemScripted = false;
  for (const auto& s : script) (s.source == "system" ? systemScripted : profileScripted) = true;
  if (!script.empty()) pipeline->SetPTTModes(profileScripted, systemScripted);
  if (spotter) {
    TRY(pipeline->SetWakeWords(systemWakeWord, wakeWord));
    pipeline->SetKWSActive(true);
  }
  TRY(pipeline->Start());
  // The file plays in real time; the last recording ends in its trailing silence. On a busy
  // machine the loop can lag the audio.
  WaitForQuiet(*pipeline, *capture, audioLength, slowdown, outMu, lastOutput);
  base::Error stopped = pipeline->Stop();
  if (local) stopped = base::Join(stopped, local->Close());
  return stopped;
}

}  // namespace

int RunListen(const Command& self, Args args) {
  static constexpr std::array<std::string_view, 13> kFlags{
      "wav",       "wake-word", "system-wake-word", "ptt-script", "models",     "gateway",
      "processor", "profile",   "inject",           "speech",     "config",     "profile-id",
      "slowdown"};
  auto flags = ParseFlags(args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (!flags->Get("wav")) return ReportUsage(self, "--wav is required");
  if (flags->Get("config").has_value() != flags->Get("profile-id").has_value()) {
    return ReportUsage(self, "--config and --profile-id go together");
  }
  if (flags->Get("profile") && flags->Get("profile-id")) {
    return ReportUsage(self, "--profile and --profile-id exclude each other");
  }
  if (auto err = Run(*flags)) return ReportError(self, err);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"listen",
    "--wav F [--profile F.json | --config DIR --profile-id ID [--inject xtest|record] "
    "[--speech silent|espeak|tone]] [--wake-word W] [--system-wake-word W] [--ptt-script FILE] "
    "[--models DIR] [--processor P] [--gateway URL] [--slowdown N]",
    "run the voice pipeline over a WAV and print every engine event as a JSON line; with a "
    "profile, spoken manual commands act and each input event is printed (and, with xtest, "
    "sent to the X display); with a gateway, phrases that miss locally are resolved through it; "
    "speech to the system key or the system wake word is a system request, printed as "
    "system-chat lines; --slowdown N plays the file N times slower than real time",
    RunListen}};
}  // namespace

}  // namespace ombrel::dev
