// ombrel-dev listen: runs the voice pipeline over a WAV (file capture, Silero voice-activity
// detection, the recogniser, optionally the keyword spotter) and prints one JSON line per
// engine event, {"audio_ms":N,"event":NAME,"payload":{...}}, plus the speech hand-off to the
// controller ("speech-start", "speech-capture" with the finished transcript). audio_ms is how
// much of the WAV had been delivered when the line was written.
//
// --ptt-script FILE holds lines "press MS [SOURCE]" and "release MS [SOURCE]" (SOURCE
// "profile" or "system", default "profile"; MS from the start of the audio; "#" comments): the
// key is pressed and released as the audio reaches those points, and the matching push-to-talk
// mode is switched on.
//
// --gateway URL resolves a phrase that misses locally through the AI gateway at URL (a fake on
// loopback in tests): the English resolve policy (no game) is fetched first, and
// each answer is printed as {"event":"gateway-answer",...}; a command that fails before
// dispatch prints {"event":"command-outcome",...}.
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/audio/file_capture.h"
#include "engine/gateway/http_client.h"
#include "engine/gateway/records_json.h"
#include "engine/kws/sherpa_kws.h"
#include "engine/models/model_manager.h"
#include "engine/pipeline.h"
#include "engine/stt/processor_catalogue.h"
#include "engine/stt/stt_factory.h"
#include "engine/vad/sherpa_vad.h"
#include "ombrel-dev/cli.h"
#include "sherpa/runtime.h"
#include "sherpa/wave.h"

namespace ombrel::dev {
namespace {

constexpr int64_t kSampleRate = 16000;

struct ScriptStep {
  int64_t atMs = 0;
  bool press = false;
  std::string source;
};

base::Result<std::vector<ScriptStep>> ReadScript(const std::string& path) {
  std::ifstream in(path);
  if (!in) return base::Failf("open ptt script {}", path);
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

// A key driven by the script.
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

// File capture that counts the audio it delivered and plays the key script along with it.
class ScriptedCapture final : public engine::AudioCapture {
 public:
  ScriptedCapture(std::shared_ptr<engine::AudioCapture> inner, std::vector<ScriptStep> script,
                  std::shared_ptr<ScriptedPTT> profile, std::shared_ptr<ScriptedPTT> system)
      : inner_(std::move(inner)),
        script_(std::move(script)),
        profile_(std::move(profile)),
        system_(std::move(system)) {}

  base::Result<std::vector<engine::AudioDevice>> ListInputDevices() override {
    return inner_->ListInputDevices();
  }
  base::Result<std::vector<engine::AudioDevice>> ListOutputDevices() override {
    return inner_->ListOutputDevices();
  }
  void SetOnSamples(engine::SamplesCallback cb) override {
    inner_->SetOnSamples([this, cb = std::move(cb)](engine::SampleSpan s, double level) {
      const int64_t ms = delivered_.load() * 1000 / kSampleRate;
      while (next_ < script_.size() && script_[next_].atMs <= ms) {
        const ScriptStep& step = script_[next_++];
        (step.source == "system" ? system_ : profile_)->Apply(step.press);
      }
      if (cb) cb(s, level);
      delivered_ += static_cast<int64_t>(s.size());
    });
  }
  base::Error Start(const std::string& id) override { return inner_->Start(id); }
  base::Error Stop() override { return inner_->Stop(); }
  int64_t DeliveredMs() const { return delivered_.load() * 1000 / kSampleRate; }

 private:
  std::shared_ptr<engine::AudioCapture> inner_;
  std::vector<ScriptStep> script_;
  size_t next_ = 0;  // the audio thread's only
  std::shared_ptr<ScriptedPTT> profile_, system_;
  std::atomic<int64_t> delivered_{0};
};

// Records what the controller would resolve; prints each request.
class RecordingResolver final : public engine::Resolver {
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

 private:
  std::function<void(const nlohmann::ordered_json&)> print_;
};

class NoInput final : public engine::InputInjector {
 public:
  base::Error KeyCombo(const std::vector<std::string>&) override { return {}; }
  base::Error MouseClick(const std::string&) override { return {}; }
  base::Error MouseDown(const std::string&) override { return {}; }
  base::Error MouseUp(const std::string&) override { return {}; }
  base::Error PressKey(const std::string&) override { return {}; }
  base::Error ReleaseKey(const std::string&) override { return {}; }
  base::Error TypeText(const std::string&) override { return {}; }
};

// Prints the outcomes of commands that ended before dispatch.
class PrintingActionLog final : public engine::ActionLogger {
 public:
  explicit PrintingActionLog(std::function<void(const nlohmann::ordered_json&)> print)
      : print_(std::move(print)) {}
  void Append(const engine::ActionLogEntry& e) override {
    if (!e.Outcome) return;
    print_({{"event", "command-outcome"},
            {"phrase", e.Phrase},
            {"outcome", e.Outcome->Outcome},
            {"category", e.Outcome->ErrorCategory}});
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

// Wires the gateway into the pipeline and publishes the policy it answers with.
void UseGateway(engine::Pipeline& pipeline, const std::string& url,
                const std::function<void(const nlohmann::ordered_json&)>& print) {
  gateway::Config cfg = gateway::DefaultConfig();
  cfg.BaseURL = url;
  auto client = gateway::NewHTTPClient(cfg, std::make_shared<DevToken>());
  pipeline.SetGateway(client, nullptr);
  gateway::ResolvePolicyRequest req;
  req.SpeechLocale = "en-US";
  req.ResponseLocale = "en-US";
  auto policy = client->FetchResolvePolicy(base::Context::Background(), req);
  if (!policy) {
    print({{"event", "gateway-policy"}, {"error", policy.error().Message()}});
  } else {
    print({{"event", "gateway-policy"}, {"accepted", pipeline.SetResolvePolicySnapshot(*policy)}});
  }
  engine::naturalCommandHandoffs h;
  h.handleAIResponseWithTTSContextForOperation =
      [print](const gateway::AIResponse& r, const std::string& transcript,
              const engine::naturalCommandRef&, int64_t networkMs,
              const engine::ttsVariantRequestContext&, const engine::gatewayResolveAuthority& a) {
        nlohmann::ordered_json line{{"event", "gateway-answer"},
                                    {"transcript", transcript},
                                    {"type", r.Type},
                                    {"tts_text", r.TTSText},
                                    {"network_ms", networkMs}};
        if (!r.Commands.empty()) line["commands"] = nlohmann::ordered_json::parse(r.Commands);
        print(line);
        return a;
      };
  pipeline.SetNaturalCommandHandoffs(std::move(h));
}

// How long the engine must stay silent after the last audio before the run ends.
constexpr auto kQuietBeforeStop = std::chrono::milliseconds(700);

base::Result<models::ModelManager> Locator(const Flags& flags) {
  if (auto root = flags.Get("models")) return models::ModelManager(*root, *root);
  return models::NewModelManager({});
}

base::Error Run(const Flags& flags) {
  TRY(sherpa::CheckRuntime());
  const std::string wavPath = *flags.Get("wav");
  sherpa::Wave wave = TRY(sherpa::ReadWave(wavPath));
  const auto audioLength = std::chrono::milliseconds(
      static_cast<int64_t>(wave.samples.size()) * 1000 / std::max(wave.sample_rate, 1));
  std::vector<ScriptStep> script;
  if (auto path = flags.Get("ptt-script")) script = TRY(ReadScript(*path));

  models::ModelManager locator = TRY(Locator(flags));
  const std::string processor =
      flags.Get("processor").value_or(stt::DefaultProcessorForLanguage("en"));
  models::STTProcessorStatus status = locator.CheckSTTProcessorWithValidator(processor);
  if (!status.Installed) return base::Error::Format("{} is not installed", status.ID);
  std::shared_ptr<engine::STTEngine> recogniser =
      TRY(stt::NewSTTForProcessor(processor, status.ModelDir, "en", false));
  std::shared_ptr<engine::VADEngine> detector = TRY(vad::NewSherpaVAD(locator.GetVADModelPath()));
  std::shared_ptr<engine::KeywordSpotter> spotter;
  const std::string wakeWord = flags.Get("wake-word").value_or("");
  if (!wakeWord.empty()) spotter = TRY(kws::NewSherpaKWS(locator.GetKWSModelDir()));

  auto profileKey = std::make_shared<ScriptedPTT>("profile");
  auto systemKey = std::make_shared<ScriptedPTT>("system");
  auto capture = std::make_shared<ScriptedCapture>(
      std::make_shared<audio::FileCapture>(wavPath), script, profileKey, systemKey);

  std::mutex outMu;
  auto lastOutput = std::chrono::steady_clock::now();
  auto print = [&](nlohmann::ordered_json line) {
    nlohmann::ordered_json out{{"audio_ms", capture->DeliveredMs()}};
    for (auto& [k, v] : line.items()) out[k] = v;
    std::lock_guard lk(outMu);
    lastOutput = std::chrono::steady_clock::now();
    PrintJsonLine(out);
  };
  auto onEvent = [&](const std::string& name, const nlohmann::json& payload) {
    if (name == "ombrel:audio-level" || name == "ombrel:audio-samples") return;
    print({{"event", name}, {"payload", payload}});
  };
  auto pipeline = engine::NewPipeline(
      capture, detector, recogniser, spotter, profileKey, systemKey,
      std::make_shared<RecordingResolver>(print), std::make_shared<NoInput>(), nullptr, nullptr,
      std::make_shared<PrintingActionLog>(print), onEvent, nullptr, nullptr);
  if (auto url = flags.Get("gateway")) UseGateway(*pipeline, *url, print);
  // Until the controller routes utterances, the hand-off itself is the result.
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
    TRY(pipeline->SetWakeWords(wakeWord, ""));
    pipeline->SetKWSActive(true);
  }
  TRY(pipeline->Start());
  // The file plays in real time; the last recording ends in its trailing silence. On a busy
  // machine the loop can lag the audio, so stop only once everything was delivered and the
  // engine has been quiet for a while (bounded, so a stuck engine still ends the run).
  std::this_thread::sleep_for(audioLength);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < giveUp) {
    const bool delivered = capture->DeliveredMs() >= audioLength.count();
    std::chrono::steady_clock::time_point last;
    {
      std::lock_guard lk(outMu);
      last = lastOutput;
    }
    if (delivered && std::chrono::steady_clock::now() - last >= kQuietBeforeStop) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pipeline->Stop();
}

}  // namespace

int RunListen(const Command& self, Args args) {
  static constexpr std::array<std::string_view, 6> kFlags{"wav",    "wake-word", "ptt-script",
                                                          "models", "gateway",   "processor"};
  auto flags = ParseFlags(args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (!flags->Get("wav")) return ReportUsage(self, "--wav is required");
  if (auto err = Run(*flags)) return ReportError(self, err);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"listen",
    "--wav F [--wake-word W] [--ptt-script FILE] [--models DIR] [--processor P] [--gateway URL]",
    "run the voice pipeline over a WAV and print every engine event as a JSON line; with a "
    "gateway, phrases that miss locally are resolved through it",
    RunListen}};
}  // namespace

}  // namespace ombrel::dev
