// Small fakes of the pipeline's speech-input, actuation, resolution and speech-output
// components. Each records its calls in a shared CallLog under its own name and fails a call
// when the test sets an error for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "engine/interfaces/actuation.h"
#include "engine/interfaces/app_services.h"
#include "engine/fakes/call_log.h"
#include "engine/interfaces/resolver.h"
#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/speech_output.h"

namespace ombrel::engine::testing {

// Shared by the fakes: a name, the log, and errors to return per method.
class FakeBase {
 public:
  FakeBase(std::string name, std::shared_ptr<CallLog> log)
      : name_(std::move(name)), log_(log ? std::move(log) : std::make_shared<CallLog>()) {}

  void FailNext(const std::string& method, base::Error err) {
    std::lock_guard lk(mu_);
    errors_[method] = std::move(err);
  }
  const std::string& name() const { return name_; }
  CallLog& log() { return *log_; }

 protected:
  // Logs "method name" and returns the error set for method, once.
  base::Error Record(const std::string& method) {
    log_->Add(method + " " + name_);
    std::lock_guard lk(mu_);
    auto it = errors_.find(method);
    if (it == errors_.end()) return {};
    base::Error err = std::move(it->second);
    errors_.erase(it);
    return err;
  }

 private:
  std::string name_;
  std::shared_ptr<CallLog> log_;
  std::mutex mu_;
  std::map<std::string, base::Error> errors_;
};

// Delivers audio when the test calls Deliver, on the test's thread, as a capture's audio
// thread would.
class FakeCapture : public AudioCapture, public FakeBase {
 public:
  explicit FakeCapture(std::shared_ptr<CallLog> log = nullptr, std::string name = "capture")
      : FakeBase(std::move(name), std::move(log)) {}

  base::Result<std::vector<AudioDevice>> ListInputDevices() override {
    return std::vector<AudioDevice>{};
  }
  base::Result<std::vector<AudioDevice>> ListOutputDevices() override {
    return std::vector<AudioDevice>{};
  }
  void SetOnSamples(SamplesCallback cb) override {
    std::lock_guard lk(mu_);
    cb_ = std::move(cb);
  }
  base::Error Start(const std::string& device_id) override {
    base::Error err = Record("start");
    std::lock_guard lk(mu_);
    started_devices_.push_back(device_id);
    if (!err) running_ = true;
    return err;
  }
  base::Error Stop() override {
    base::Error err = Record("stop");
    std::lock_guard lk(mu_);
    if (!err) running_ = false;
    return err;
  }

  // False when no callback is registered.
  bool Deliver(const std::vector<int16_t>& samples, double level = 0.5) {
    SamplesCallback cb;
    {
      std::lock_guard lk(mu_);
      cb = cb_;
    }
    if (!cb) return false;
    cb(samples, level);
    return true;
  }
  bool HasCallback() {
    std::lock_guard lk(mu_);
    return static_cast<bool>(cb_);
  }
  bool running() {
    std::lock_guard lk(mu_);
    return running_;
  }
  std::vector<std::string> started_devices() {
    std::lock_guard lk(mu_);
    return started_devices_;
  }
  void SetDelivery(engine::CaptureDelivery delivery) override {
    std::lock_guard lk(mu_);
    delivery_hints_.push_back(delivery);
  }
  // Every delivery hint, in order.
  std::vector<engine::CaptureDelivery> delivery_hints() {
    std::lock_guard lk(mu_);
    return delivery_hints_;
  }
  // The delivery asked for last (the usual one before any hint).
  engine::CaptureDelivery delivery() {
    std::lock_guard lk(mu_);
    return delivery_hints_.empty() ? engine::CaptureDelivery::kPrompt : delivery_hints_.back();
  }

 private:
  std::mutex mu_;
  SamplesCallback cb_;
  bool running_ = false;
  std::vector<std::string> started_devices_;
  std::vector<engine::CaptureDelivery> delivery_hints_;
};

class FakeVAD final : public VADEngine, public runtimeFaultReporter, public FakeBase {
 public:
  explicit FakeVAD(std::shared_ptr<CallLog> log = nullptr) : FakeBase("vad", std::move(log)) {}
  void SetOnRuntimeFault(RuntimeFaultCallback cb) override {
    std::lock_guard lk(mu_);
    on_fault_ = std::move(cb);
  }
  // As a model that failed while running: reports err to the registered callback.
  void Fault(const base::Error& err) {
    RuntimeFaultCallback cb;
    {
      std::lock_guard lk(mu_);
      cb = on_fault_;
    }
    if (cb) cb(err);
  }
  base::Error Close() override { return Record("close"); }
  bool Process(SampleSpan) override { return false; }
  void SetOnSpeechEnd(std::function<void()>) override {}
  void SetOnSpeechStart(std::function<void()>) override {}
  void SetSensitivity(int64_t s) override {
    std::lock_guard lk(mu_);
    sensitivities_.push_back(s);
  }
  base::Error Start() override { return Record("start"); }
  base::Error Stop() override { return Record("stop"); }

  std::vector<int64_t> sensitivities() {
    std::lock_guard lk(mu_);
    return sensitivities_;
  }

 private:
  std::mutex mu_;
  std::vector<int64_t> sensitivities_;
  RuntimeFaultCallback on_fault_;
};

class FakeSTT : public STTEngine, public FakeBase {
 public:
  explicit FakeSTT(std::shared_ptr<CallLog> log = nullptr, std::string name = "stt")
      : FakeBase(std::move(name), std::move(log)) {}
  base::Error Close() override {
    closed_ = true;
    return Record("close");
  }
  void FeedSamples(SampleSpan samples) override { fed_ += static_cast<int64_t>(samples.size()); }
  STTResult GetFinalResult() override { return {name() + " final", 0.5f}; }
  std::string GetPartialResult() override { return name() + " partial"; }
  void Reset() override { Record("reset").ok(); }
  base::Error Start() override { return Record("start"); }
  base::Error Stop() override { return Record("stop"); }

  bool closed() const { return closed_; }
  int64_t fed() const { return fed_; }

 private:
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> fed_{0};
};

// A recogniser with diagnostics.
class FakeDiagnosticSTT final : public FakeSTT, public sttDiagnosticsProvider {
 public:
  using FakeSTT::FakeSTT;
  std::map<std::string, std::string> Diagnostics() override { return diagnostics; }
  std::map<std::string, std::string> diagnostics;
};

class FakeKWS final : public KeywordSpotter, public FakeBase {
 public:
  explicit FakeKWS(std::shared_ptr<CallLog> log = nullptr) : FakeBase("kws", std::move(log)) {}
  base::Error Close() override { return Record("close"); }
  std::string Process(SampleSpan) override {
    std::lock_guard lk(mu_);
    ++processed_;
    return answer_;
  }
  base::Error SetCompiledKeywords(const std::string&) override { return {}; }
  base::Error SetKeywords(const std::string& system, const std::string& profile) override {
    base::Error err = Record("setkeywords");
    // As the real spotter: it cannot be built without a keyword.
    if (!err && system.empty() && profile.empty()) err = base::Error::New("no keywords provided");
    if (!err) {
      std::lock_guard lk(mu_);
      keywords_ = {system, profile};
    }
    return err;
  }
  base::Error Start() override { return Record("start"); }
  base::Error Stop() override { return Record("stop"); }

  std::pair<std::string, std::string> keywords() {
    std::lock_guard lk(mu_);
    return keywords_;
  }
  // What every Process call answers ("system", "profile" or empty).
  void Answer(std::string keyword) {
    std::lock_guard lk(mu_);
    answer_ = std::move(keyword);
  }
  int processed() {
    std::lock_guard lk(mu_);
    return processed_;
  }

 private:
  std::mutex mu_;
  std::pair<std::string, std::string> keywords_;
  std::string answer_;
  int processed_ = 0;
};

class FakePTT final : public PTTProvider, public FakeBase {
 public:
  explicit FakePTT(std::shared_ptr<CallLog> log = nullptr, std::string name = "ptt")
      : FakeBase(std::move(name), std::move(log)) {}
  bool IsPressed() override { return pressed.load(); }
  void OnPress(PTTCallback cb) override {
    std::lock_guard lk(mu_);
    on_press_ = std::move(cb);
  }
  void OnRelease(PTTCallback cb) override {
    std::lock_guard lk(mu_);
    on_release_ = std::move(cb);
  }
  base::Error SetBinding(const std::string&) override { return {}; }
  void SetSource(const std::string&) override {}
  base::Error Start() override { return Record("start"); }
  base::Error Stop() override { return Record("stop"); }

  bool HasHandlers() {
    std::lock_guard lk(mu_);
    return on_press_ && on_release_;
  }

  std::atomic<bool> pressed{false};

 private:
  std::mutex mu_;
  PTTCallback on_press_, on_release_;
};

class FakeTTSPlayer final : public CachedTTSPlayer, public FakeBase {
 public:
  explicit FakeTTSPlayer(std::shared_ptr<CallLog> log = nullptr)
      : FakeBase("tts", std::move(log)) {}
  base::Error Cancel() override { return {}; }
  base::Error Play(const base::Context&, const TTSRequest&) override { return {}; }
  void SetEngine(std::shared_ptr<TTSEngine>) override {}
  void SetRequestNormalizer(TTSRequestNormalizer n) override {
    std::lock_guard lk(mu_);
    normalizer_ = std::move(n);
  }
  void SetVolume(int64_t) override {}
  base::Error Start() override { return Record("start"); }
  base::Error Stop() override { return Record("stop"); }

  bool HasNormalizer() {
    std::lock_guard lk(mu_);
    return static_cast<bool>(normalizer_);
  }

 private:
  std::mutex mu_;
  TTSRequestNormalizer normalizer_;
};

class FakeInjector : public InputInjector {
 public:
  base::Error KeyCombo(const std::vector<std::string>&) override { return {}; }
  base::Error MouseClick(const std::string&) override { return {}; }
  base::Error MouseDown(const std::string&) override { return {}; }
  base::Error MouseUp(const std::string&) override { return {}; }
  base::Error PressKey(const std::string&) override { return {}; }
  base::Error ReleaseKey(const std::string&) override { return {}; }
  base::Error TypeText(const std::string&) override { return {}; }
};

// An input layer whose key presses stick, as a driver call that does not return, until the
// test lets them go; from then on presses return at once. Every press and release is recorded
// ("G", "up G").
class StuckInjector final : public FakeInjector {
 public:
  base::Error KeyCombo(const std::vector<std::string>& keys) override {
    std::string joined;
    for (const auto& k : keys) joined += (joined.empty() ? "" : "+") + k;
    return stick(joined);
  }
  base::Error PressKey(const std::string& key) override { return stick(key); }
  base::Error ReleaseKey(const std::string& key) override {
    std::lock_guard lk(mu_);
    inputs_.push_back("up " + key);
    return {};
  }
  // Whether a press is stuck now, waiting up to bound for one.
  bool WaitStuck(std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] { return stuck_ > 0; });
  }
  bool Stuck() {
    std::lock_guard lk(mu_);
    return stuck_ > 0;
  }
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Inputs() {
    std::lock_guard lk(mu_);
    return inputs_;
  }

 private:
  base::Error stick(const std::string& what) {
    std::unique_lock lk(mu_);
    inputs_.push_back(what);
    ++stuck_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return released_; });
    --stuck_;
    return {};
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int stuck_ = 0;
  bool released_ = false;
  std::vector<std::string> inputs_;
};

// An injector whose blocked-keybind policy refuses the listed combinations ("LCTRL+Q").
class FakePolicyInjector final : public FakeInjector, public KeyComboAdmissionProvider {
 public:
  KeyComboAdmission KeyComboAdmissionSnapshot() override {
    auto blocked = blocked_combos;
    return [blocked](const std::vector<std::string>& keys) {
      std::string joined;
      for (const auto& k : keys) joined += (joined.empty() ? "" : "+") + k;
      for (const auto& b : blocked) {
        if (b == joined) return false;
      }
      return true;
    };
  }
  std::vector<std::string> blocked_combos;
};

class FakeVJoy final : public VJoyController, public VJoyButtonReadiness, public FakeBase {
 public:
  explicit FakeVJoy(std::shared_ptr<CallLog> log = nullptr) : FakeBase("vjoy", std::move(log)) {}
  base::Error Acquire(uint64_t) override { return {}; }
  bool Available() override { return true; }
  void Relinquish(uint64_t) override {}
  void RelinquishAll() override { Record("relinquishall").ok(); }
  base::Error ResetDevice(uint64_t) override { return {}; }
  base::Error SetAxis(uint64_t, uint64_t, int64_t) override { return {}; }
  base::Error SetButton(uint64_t device, uint64_t button, bool pressed) override {
    return Record(fmt::format("button {} {} {}", device, button, pressed ? "down" : "up"));
  }
  bool ButtonAvailable(uint64_t device, uint64_t button) override {
    std::lock_guard lk(mu_);
    asked_.push_back({device, button});
    return available;
  }
  std::vector<std::pair<uint64_t, uint64_t>> asked() {
    std::lock_guard lk(mu_);
    return asked_;
  }
  bool available = true;

 private:
  std::mutex mu_;
  std::vector<std::pair<uint64_t, uint64_t>> asked_;
};

// A resolver that answers every readiness question with its list of manual results and
// records the locale and speech-variant context it is told.
class FakeResolver final : public Resolver,
                           public ManualCommandReadinessResolver,
                           public SpeechLocaleResolver,
                           public ttsVariantContextSetter {
 public:
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  ResolveResult Resolve(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  bool HasExecutableManualCommand(
      const std::string& profile_id,
      const std::function<bool(const ResolveResult&)>& executable) override {
    std::lock_guard lk(mu_);
    asked_profiles_.push_back(profile_id);
    for (const auto& r : manual_results) {
      if (executable(r)) return true;
    }
    return false;
  }
  void SetSpeechLocales(const std::string& speech, const std::string& response) override {
    std::lock_guard lk(mu_);
    locales_.push_back(speech + "/" + response);
  }
  void SetTTSVariantContext(const std::string& prompt, const std::string& provider,
                            const std::string& response_locale, bool longer) override {
    std::lock_guard lk(mu_);
    variant_contexts_.push_back(prompt + "|" + provider + "|" + response_locale + "|" +
                                (longer ? "true" : "false"));
  }

  std::vector<std::string> locales() {
    std::lock_guard lk(mu_);
    return locales_;
  }
  std::vector<std::string> variant_contexts() {
    std::lock_guard lk(mu_);
    return variant_contexts_;
  }
  std::vector<std::string> asked_profiles() {
    std::lock_guard lk(mu_);
    return asked_profiles_;
  }

  std::vector<ResolveResult> manual_results;

 private:
  std::mutex mu_;
  std::vector<std::string> locales_, variant_contexts_, asked_profiles_;
};

// A resolver with nothing but the main interface.
class PlainResolver final : public Resolver {
 public:
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  ResolveResult Resolve(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

class FakeTelemetry final : public TelemetryEmitter {
 public:
  void Emit(const std::string& event, const std::optional<TelemetryMetadata>& metadata) override {
    std::lock_guard lk(mu_);
    events_.push_back({event, metadata});
  }
  void EndCycle() override { ++ended; }
  bool IsEnabled() override { return enabled.load(); }
  std::string StartCycle() override {
    ++started;
    return "cycle";
  }
  std::vector<std::pair<std::string, std::optional<TelemetryMetadata>>> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

  std::atomic<bool> enabled{true};
  std::atomic<int> started{0}, ended{0};

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::optional<TelemetryMetadata>>> events_;
};

}  // namespace ombrel::engine::testing
