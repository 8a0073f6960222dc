// The recognition test: one utterance (at most 8 s) on the chosen device, recorded with a fresh
// voice-activity detector and recogniser beside the running engine. Partial transcripts stream
// while the user speaks; the run ends 500 ms after the last speech and reports one transcript.
// One run at a time: a new start cancels the one in progress, which ends without a result.
#include <nlohmann/json.hpp>
#include <thread>

#include "app/voiceengine/devices/device_tests.h"
#include "app/voiceengine/devices/service_devices.h"
#include "app/voiceengine/events/service_events.h"
#include "app/voiceengine/start/engine_start.h"
#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"

namespace ombrel::app {

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr size_t kPreRollSamples = 24000;  // 1.5 s at 16 kHz
constexpr size_t kPrimeSamples = 8000;      // 0.5 s of silence before the user speaks
constexpr size_t kWarmupSamples = 8000;     // and again at speech start
constexpr size_t kSampleQueueSlots = 256;
constexpr auto kRecordingDelay = 250ms;
constexpr auto kPartialWindow = 120ms;
constexpr auto kEndTick = 50ms;
constexpr auto kEndSilence = 500ms;
constexpr auto kMaxRecording = 8s;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch()).count(); }

}  // namespace

// The state of one run, shared by its task, the capture callback, the feeder and the end timer.
struct sttTestRun {
  std::atomic<bool> cancelled{false};
  std::mutex ringMu;
  std::vector<int16_t> ring = std::vector<int16_t>(kPreRollSamples);
  size_t ringPos = 0;
  bool ringWrapped = false;
  std::mutex partialMu;
  std::string lastPartial;
  std::atomic<bool> recording{false}, speechStarted{false};
  std::atomic<int64_t> lastVoiceNs{0};
  base::Channel<engine::Samples> samples{kSampleQueueSlots};
  base::Channel<bool> stop{1}, finish{1};
  std::shared_ptr<engine::STTEngine> stt;
  std::shared_ptr<engine::VADEngine> vad;

  // A newer start or the service's end: the run ends as soon as it can, reporting nothing.
  void Cancel() {
    cancelled = true;
    finish.TrySend(true);
  }

  void appendToRing(engine::SampleSpan chunk) {
    std::lock_guard lk(ringMu);
    for (int16_t s : chunk) {
      ring[ringPos] = s;
      if (++ringPos == ring.size()) {
        ringPos = 0;
        ringWrapped = true;
      }
    }
  }
  // Oldest sample first.
  engine::Samples preRoll() {
    std::lock_guard lk(ringMu);
    engine::Samples out;
    if (ringWrapped) out.insert(out.end(), ring.begin() + static_cast<ptrdiff_t>(ringPos), ring.end());
    out.insert(out.end(), ring.begin(), ring.begin() + static_cast<ptrdiff_t>(ringPos));
    return out;
  }
};

base::Error ServiceDevices::StartSTTTest(const std::string& deviceID) {
  std::lock_guard start(sttStartMu_);
  std::thread previous;
  {
    std::lock_guard lk(sttTestMu_);
    if (sttTest_) sttTest_->Cancel();
    previous = std::move(sttTestTask_);
  }
  // The cancelled run releases its device before the new one opens it.
  if (previous.joinable()) previous.join();
  auto run = std::make_shared<sttTestRun>();
  std::lock_guard lk(sttTestMu_);
  sttTest_ = run;
  sttTestTask_ = base::Thread("VoiceEngine", [this, run, deviceID] {
    runSTTTest(*run, deviceID);
    std::lock_guard done(sttTestMu_);
    if (sttTest_ == run) sttTest_.reset();
  });
  return {};
}

void ServiceDevices::waitForSTTTest() {
  std::thread task;
  {
    std::lock_guard lk(sttTestMu_);
    task = std::move(sttTestTask_);
  }
  if (task.joinable()) task.join();
}

void ServiceDevices::shutdownDeviceTests() {
  {
    std::lock_guard start(sttStartMu_);
    {
      std::lock_guard lk(sttTestMu_);
      if (sttTest_) sttTest_->Cancel();
    }
    waitForSTTTest();
  }
  static_cast<void>(StopMicTest());
}

void ServiceDevices::runSTTTest(sttTestRun& run, const std::string& deviceID) {
  auto status = [this, &run](const char* s, const std::string& text) {
    if (!run.cancelled) emitEvent("ombrel:stt-test", {{"status", s}, {"text", text}});
  };
  auto fail = [&](const std::string& message) { status("error", message); };
  status("starting", "");

  auto models = engineStart_.ensureStartupSTTModelsReady();
  if (!models) return fail("STT model check failed: " + models.error().Message());
  auto vadModel = engineStart_.ensureVADModelReady();
  if (!vadModel) return fail("VAD model check failed: " + vadModel.error().Message());
  const Settings settings = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};

  auto stt = makeTestSTT(models->second.string(), settings.Engine.Language);
  if (!stt) return fail("STT init failed: " + stt.error().Message());
  run.stt = *stt;
  struct closeSTT {
    engine::STTEngine& e;
    ~closeSTT() {
      static_cast<void>(e.Stop());
      static_cast<void>(e.Close());
    }
  };
  if (base::Error err = run.stt->Start()) {
    static_cast<void>(run.stt->Close());
    return fail("STT start failed: " + err.Message());
  }
  closeSTT sttGuard{*run.stt};

  auto vad = makeTestVAD(*vadModel);
  if (!vad) return fail("VAD init failed: " + vad.error().Message());
  run.vad = *vad;
  struct closeVAD {
    engine::VADEngine& e;
    ~closeVAD() { static_cast<void>(e.Close()); }
  } vadGuard{*run.vad};
  run.vad->SetSensitivity(deviceTestVADSensitivity(settings.Audio.VadSensitivity, settings.Engine.PerformanceMode));
  if (base::Error err = run.vad->Start()) return fail("VAD start failed: " + err.Message());

  auto capture = makeTestCapture();
  if (!capture) return fail("Capture failed: " + capture.error().Message());
  prepareTestCapture(**capture, settings);

  std::thread feeder = base::Thread("VoiceEngine", [this, &run] {
    auto windowStart = steady::now();
    while (!run.stop.Closed()) {
      base::Result<engine::Samples> chunk = run.samples.ReceiveFor(10ms);
      if (!chunk) continue;
      run.stt->FeedSamples(*chunk);
      if (steady::now() - windowStart < kPartialWindow) continue;
      windowStart = steady::now();
      const std::string partial = run.stt->GetPartialResult();
      if (base::TrimUnicodeSpace(partial).empty()) continue;
      {
        std::lock_guard lk(run.partialMu);
        run.lastPartial = betterSTTCandidate(run.lastPartial, partial);
      }
      if (!run.cancelled) emitEvent("ombrel:stt-test", {{"status", "recording"}, {"text", partial}});
    }
  });

  // Cold start: the recogniser's first decode is slow, so it is paid before the user speaks.
  const auto primeStart = steady::now();
  const engine::Samples silence(kPrimeSamples, 0);
  run.stt->FeedSamples(silence);
  static_cast<void>(run.stt->GetPartialResult());
  run.stt->Reset();
  const int64_t primeUs = std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - primeStart).count();
  if (!run.cancelled) {
    emitEvent("ombrel:stt-test-metrics", {{"metric", "cold_start_prime_duration"},
                                          {"coldStartPrimeUs", primeUs},
                                          {"coldStartPrimeMs", static_cast<double>(primeUs) / 1000.0},
                                          {"sampleRate", 16000},
                                          {"primeSamples", kPrimeSamples},
                                          {"warmupSamples", kWarmupSamples}});
  }
  base::Logf("[STTTest] cold_start_prime_us={} cold_start_prime_ms={:.3f} sample_rate={} prime_samples={} warmup_samples={}",
             primeUs, static_cast<double>(primeUs) / 1000.0, 16000, kPrimeSamples, kWarmupSamples);

  (*capture)->SetOnSamples([&run](engine::SampleSpan chunk, double) {
    if (chunk.empty()) return;
    run.appendToRing(chunk);
    if (!run.recording) return;
    const int64_t before = nowNs();
    const bool speech = processVADInFrames(*run.vad, chunk, kTestVADFrame);
    if (speech) run.lastVoiceNs = before;
    if (run.speechStarted) {
      run.samples.TrySend(engine::Samples(chunk.begin(), chunk.end()));
      return;
    }
    if (!speech) return;
    run.speechStarted = true;
    // Nothing is queued before speech starts, so the feeder is idle while this runs.
    run.stt->Reset();
    run.stt->FeedSamples(engine::Samples(kWarmupSamples, 0));
    run.samples.TrySend(run.preRoll());
  });
  if (base::Error err = (*capture)->Start(deviceID)) {
    run.stop.Close();
    feeder.join();
    return fail("Capture failed: " + err.Message());
  }

  static_cast<void>(run.finish.ReceiveFor(kRecordingDelay));  // the first chunks only fill the pre-roll
  run.recording = true;
  status("recording", "");

  std::thread timer = base::Thread("VoiceEngine", [&run] {
    const auto deadline = steady::now() + kMaxRecording;
    while (!run.cancelled) {
      std::this_thread::sleep_for(kEndTick);
      const bool silentLongEnough =
          run.speechStarted && nowNs() - run.lastVoiceNs.load() >= std::chrono::nanoseconds(kEndSilence).count();
      if (silentLongEnough || steady::now() >= deadline) break;
    }
    run.finish.TrySend(true);
  });
  static_cast<void>(run.finish.Receive(base::Context::Background()));

  static_cast<void>((*capture)->Stop());
  run.stop.Close();
  feeder.join();
  timer.join();
  static_cast<void>(StopMicTest());
  if (run.cancelled) return;

  std::string text = run.stt->GetFinalResult().Text;
  if (base::TrimUnicodeSpace(text).empty()) text = run.stt->GetPartialResult();
  {
    std::lock_guard lk(run.partialMu);
    text = betterSTTCandidate(text, run.lastPartial);
  }
  status("done", text);
}

}  // namespace ombrel::app
