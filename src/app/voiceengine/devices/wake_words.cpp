// Wake words: the compile marker the UI checks before it offers a keyword, and the wake-word
// test, which listens beside the voice engine with a capture and a spotter of its own.
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/voiceengine/devices/service_devices.h"
#include "app/voiceengine/events/service_events.h"
#include "app/voiceengine/start/engine_start.h"
#include "engine/audio/device_capture.h"
#include "engine/kws/sherpa_kws.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

// One test's state, shared by its sample callback, its watchdog and the stops.
struct wakeWordTestRun {
  std::string keyword;
  std::shared_ptr<engine::KeywordSpotter> spotter;
  std::shared_ptr<engine::AudioCapture> capture;
  base::Context stopped = base::Context::Background();
  base::CancelFunc stop;  // ends the watchdog's wait
  std::atomic<bool> stopFlag{false};
  std::atomic<int> inCallback{0};
  std::once_flag finalStop;
};

}  // namespace

nlohmann::json ServiceDevices::CheckWakeWordCompilation(const std::string& keyword) {
  const nlohmann::json done = {{"status", "done"}, {"needed", false}};
  std::shared_ptr<WakeWordCompiler> compiler = shared_.wakeWordCompiler;
  if (keyword.empty() || !compiler || !compiler->NeedsCompile(keyword)) return done;
  emitEvent("ombrel:wake-word-compile", {{"status", "compiling"}, {"keyword", keyword}});
  shared_.runDetached([this, compiler, keyword] {
    auto path = compiler->Compile(base::Context::Background(), keyword);
    if (path) {
      emitEvent("ombrel:wake-word-compile", {{"status", "done"}, {"keyword", keyword}});
    } else {
      emitEvent("ombrel:wake-word-compile",
                {{"status", "error"}, {"keyword", keyword}, {"error", path.error().Message()}});
    }
  });
  return {{"status", "compiling"}, {"needed", true}};
}

bool ServiceDevices::IsWakeWordCompiled(const std::string& keyword) {
  std::shared_ptr<WakeWordCompiler> compiler = shared_.wakeWordCompiler;
  return keyword.empty() || !compiler || !compiler->NeedsCompile(keyword);
}

base::Error ServiceDevices::StartWakeWordTest(const std::string& keyword) {
  if (keyword.empty()) return base::Error::New("no wake word specified");
  {
    std::lock_guard lk(kwsTestMu);
    if (kwsTestCapture || kwsTestStarting) return base::Error::New("wake word test already running");
    kwsTestStarting = true;  // the slot is ours until the test is stored or set-up fails
  }
  auto releaseSlot = [this] {
    std::lock_guard lk(kwsTestMu);
    kwsTestStarting = false;
  };

  auto dir = engineStart_.ensureKWSModelsReady();
  if (!dir) {
    releaseSlot();
    return dir.error();
  }
  auto spotter = shared_.factories.createWakeWordTestSpotter
                     ? shared_.factories.createWakeWordTestSpotter(*dir)
                     : [&]() -> base::Result<std::shared_ptr<engine::KeywordSpotter>> {
    std::shared_ptr<kws::SherpaKWS> s = TRY(kws::NewSherpaKWS(*dir));
    return std::shared_ptr<engine::KeywordSpotter>(std::move(s));
  }();
  if (!spotter || !*spotter) {
    releaseSlot();
    return base::Wrap(spotter ? base::Error::New("create KWS returned nil") : spotter.error(), "create KWS");
  }
  const Settings settings = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};
  if (auto* tunable = dynamic_cast<kws::SherpaKWS*>(spotter->get())) {
    tunable->SetSensitivity(settings.Voice.WakeWordSensitivity);
  }
  auto closeSpotter = [&] { static_cast<void>((*spotter)->Close()); };
  if (base::Error err = (*spotter)->SetKeywords(keyword, "")) {
    closeSpotter();
    releaseSlot();
    return base::Wrap(err, "set keywords");
  }

  auto capture = shared_.factories.createWakeWordTestCapture
                     ? shared_.factories.createWakeWordTestCapture()
                     : [&]() -> base::Result<std::shared_ptr<engine::AudioCapture>> {
    if (!shared_.malgoCtx) return base::Failf("audio context not initialized");
    return std::shared_ptr<engine::AudioCapture>(std::make_shared<audio::DeviceCapture>(shared_.malgoCtx));
  }();
  if (!capture || !*capture) {
    closeSpotter();
    releaseSlot();
    return base::Wrap(capture ? base::Error::New("create capture returned nil") : capture.error(), "start capture");
  }
  if (auto* gain = dynamic_cast<audio::DeviceCapture*>(capture->get())) gain->SetGain(settings.Audio.InputGain);

  auto run = std::make_shared<wakeWordTestRun>();
  run->keyword = keyword;
  run->spotter = *spotter;
  run->capture = *capture;
  base::CancelableContext stop = base::WithCancel(base::Context::Background());
  run->stopped = stop.ctx;
  run->stop = stop.cancel;

  // The callback holds the run weakly: the watchdog owns it.
  std::weak_ptr<wakeWordTestRun> weak = run;
  run->capture->SetOnSamples([this, weak](engine::SampleSpan samples, double) {
    std::shared_ptr<wakeWordTestRun> r = weak.lock();
    if (!r || r->stopFlag.load()) return;
    r->inCallback.fetch_add(1);
    if (!r->stopFlag.load() && !r->spotter->Process(samples).empty()) {
      emitEvent("ombrel:wake-word-test", {{"status", "detected"}, {"keyword", r->keyword}});
      r->stop();  // also when the detection comes before the test is stored
      shared_.runDetached([this] { static_cast<void>(StopWakeWordTest()); });
    }
    r->inCallback.fetch_sub(1);
  });
  if (base::Error err = run->capture->Start(settings.Audio.MicDeviceID)) {
    closeSpotter();
    releaseSlot();
    return base::Wrap(err, "start capture");
  }
  bool stored = false;
  {
    std::lock_guard lk(kwsTestMu);
    // A detection during the start has ended the test already: the slot stays free.
    if (!run->stopped.IsDone()) {
      kwsTestCapture = run->capture;
      kwsTestStop = stop.cancel;
      stored = true;
    }
    kwsTestStarting = false;
  }
  if (stored) emitEvent("ombrel:wake-word-test", {{"status", "listening"}, {"keyword", keyword}});

  shared_.runDetached([this, run, timeout = wakeWordTestTimeout] {
    // This test's own stop: the stored test only while it is still this one.
    auto finalStop = [this, &run] {
      std::call_once(run->finalStop, [this, &run] {
        std::shared_ptr<engine::AudioCapture> capture;
        {
          std::lock_guard lk(kwsTestMu);
          if (kwsTestCapture == run->capture) {
            if (kwsTestStop) kwsTestStop();
            kwsTestStop = nullptr;
            kwsTestCapture.reset();
          }
        }
        static_cast<void>(run->capture->Stop());
      });
    };
    if (!run->stopped.WaitFor(timeout)) {
      emitEvent("ombrel:wake-word-test", {{"status", "timeout"}, {"keyword", run->keyword}});
      finalStop();
    }
    run->stopFlag.store(true);
    finalStop();
    while (run->inCallback.load() > 0) std::this_thread::sleep_for(1ms);
    static_cast<void>(run->spotter->Close());
  });
  return {};
}

base::Error ServiceDevices::StopWakeWordTest() {
  std::lock_guard lk(kwsTestMu);
  if (!kwsTestCapture) return {};
  if (kwsTestStop) kwsTestStop();
  kwsTestStop = nullptr;
  static_cast<void>(kwsTestCapture->Stop());
  kwsTestCapture.reset();
  return {};
}

}  // namespace ombrel::app
