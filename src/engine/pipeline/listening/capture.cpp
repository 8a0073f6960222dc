#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/errors/log.h"
#include "engine/interfaces/capabilities.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
namespace {

constexpr int64_t kSampleRate = 16000;
// A few buffers cover the chunks in flight between the capture and the loop; a buffer grown
// past a long block is let go rather than kept.
constexpr size_t kSampleBufferPool = 4;
constexpr size_t kSampleBufferMaxSamples = 4096;

// The duration of n samples at 16 kHz, in whole nanoseconds.
std::chrono::nanoseconds SamplesDuration(size_t n) {
  return std::chrono::nanoseconds(static_cast<int64_t>(n) * 1'000'000'000 / kSampleRate);
}

}  // namespace

void ListeningStage::SetCaptureDeviceID(const std::string& deviceID) {
  std::unique_lock lk(locks_.mu);
  captureDeviceID = base::TrimmedUnicode(deviceID);
}

std::string ListeningStage::CaptureDeviceID() {
  std::shared_lock lk(locks_.mu);
  return captureDeviceID;
}

void ListeningStage::installAudioCallback(const std::shared_ptr<AudioCapture>& target) {
  if (!target) return;
  // The capture may outlive the pipeline and keep calling; the gate turns it away then.
  std::shared_ptr<CallbackGate> gate = run_.callbackGate;
  target->SetOnSamples([gate, this](SampleSpan samples, double level) {
    CallbackGate::Run(gate, [&] { onAudioSamples(samples, level); });
  });
}

// On the capture's audio thread: never waits for the voice-activity loop.
void ListeningStage::onAudioSamples(SampleSpan samples, double level) {
  const base::MonoTime arrivedAt = ctx_.clock.Now();
  bool performance;
  {
    std::unique_lock lk(locks_.mu);
    // A swap is under way: the old capture's late deliveries never reach the queue.
    if (captureSwapInProgress) return;
    captureCallbackWG.Add(1);
    performance = performanceMode;
  }
  struct Leave {
    WaitGroup& wg;
    ~Leave() { wg.Done(); }
  } leave{captureCallbackWG};

  observeProfilePTTInput(samples);
  core_.setAudioLevel(level);

  // The capture lends the samples for this call only; the chunk keeps its own copy.
  audioSampleChunk chunk;
  chunk.samples = takeSampleBuffer();
  chunk.samples.assign(samples.begin(), samples.end());
  chunk.capturedAt = arrivedAt - SamplesDuration(samples.size());
  const vadSampleFlags flags = currentVADSampleFlags();
  if (flags.profilePTTEnabled || flags.systemPTTEnabled) {
    // Read before this chunk is written: the 400 ms that led up to it.
    chunk.pttPreRoll = captureHistory.ReadLatest(static_cast<int64_t>(kPTTPreRollSamples));
    chunk.hasPTTPreRoll = true;
  }
  captureHistory.Write(samples);
  if (!performance) appendVisualizerSamples(samples);
  // A full queue drops the chunk (the capture never waits, as a microphone does not); it is
  // still in the capture history. Each stretch of drops is logged once: what is dropped is not
  // heard.
  const bool queued = samplesCh.TrySend(std::move(chunk));
  const bool wasDropping = samplesDropping.exchange(!queued);
  if (!queued && !wasDropping) {
    base::Logf("[Pipeline] audio dropped: the voice-activity loop is behind the capture");
  }
}

Samples ListeningStage::takeSampleBuffer() {
  std::lock_guard lk(sampleBufferMu);
  if (sampleBuffers.empty()) return {};
  Samples buffer = std::move(sampleBuffers.back());
  sampleBuffers.pop_back();
  return buffer;
}

void ListeningStage::recycleSampleBuffer(Samples buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > kSampleBufferMaxSamples) return;
  buffer.clear();
  std::lock_guard lk(sampleBufferMu);
  if (sampleBuffers.capacity() == 0) sampleBuffers.reserve(kSampleBufferPool);
  if (sampleBuffers.size() < kSampleBufferPool) sampleBuffers.push_back(std::move(buffer));
}

// Long capture blocks while nothing needs the audio promptly: the capture's thread and this
// loop then wake ten times a second instead of a hundred, or about thirty while only the
// detector listens. The samples, the history and the pre-roll are the same; only the
// audio-level event comes once per (longer) block.
void ListeningStage::setCaptureDelivery(CaptureDelivery delivery) {
  std::shared_ptr<AudioCapture> target;
  {
    std::shared_lock lk(locks_.mu);
    target = speechInput_.capture;
  }
  if (!target) return;
  std::lock_guard lk(captureDeliveryMu);
  if (delivery == captureDelivery && captureDeliveryTarget.lock() == target) return;
  captureDeliveryTarget = target;
  captureDelivery = delivery;
  target->SetDelivery(delivery);
}

base::Error ListeningStage::SetCaptureProvider(std::shared_ptr<AudioCapture> next) {
  return swapCapture(std::move(next), CaptureDeviceID());
}

base::Error ListeningStage::SetCaptureProviderForDevice(std::shared_ptr<AudioCapture> next,
                                                  const std::string& deviceID) {
  return swapCapture(std::move(next), base::TrimmedUnicode(deviceID));
}

base::Error ListeningStage::swapCapture(std::shared_ptr<AudioCapture> next, std::string deviceID) {
  std::lock_guard swapLock(captureSwapMu);
  if (!next) return base::Error::New("capture provider is required");

  std::shared_ptr<AudioCapture> previous;
  std::string previousDeviceID;
  bool wasListening;
  {
    std::unique_lock lk(locks_.mu);
    if (run_.state == EngineState::kRecording || run_.state == EngineState::kProcessing) {
      return base::Error::Format("cannot swap capture provider while {}", run_.state);
    }
    previous = speechInput_.capture;
    previousDeviceID = captureDeviceID;
    wasListening = run_.state == EngineState::kListening;
    captureSwapInProgress = true;
  }
  struct ClearSwapFlag {
    ListeningStage* l;
    ~ClearSwapFlag() {
      std::unique_lock lk(l->locks_.mu);
      l->captureSwapInProgress = false;
    }
  } clearFlag{this};

  captureCallbackWG.Wait();

  if (previous) {
    if (base::Error err = previous->Stop()) {
      if (wasListening) core_.setState(EngineState::kIdle);
      return base::Wrap(std::move(err), "stop previous capture");
    }
  }
  installAudioCallback(next);

  if (wasListening) {
    if (base::Error err = next->Start(deviceID)) {
      return rollbackCaptureSwap(base::Wrap(std::move(err), "start replacement capture"), next,
                                 previous, previousDeviceID);
    }
    bool stillListening;
    {
      std::shared_lock lk(locks_.mu);
      stillListening = run_.state == EngineState::kListening;
    }
    if (!stillListening) {
      return rollbackCaptureSwap(
          base::Error::New("listener changed state during microphone switch"), next, previous,
          previousDeviceID);
    }
  }
  // Outside "listening" the new capture waits for the next start.
  std::unique_lock lk(locks_.mu);
  speechInput_.capture = std::move(next);
  captureDeviceID = std::move(deviceID);
  return {};
}

// The slot and device ID were never changed; the previous capture still has the callback.
base::Error ListeningStage::rollbackCaptureSwap(base::Error cause,
                                          const std::shared_ptr<AudioCapture>& next,
                                          const std::shared_ptr<AudioCapture>& previous,
                                          const std::string& previousDeviceID) {
  base::Error stopErr = next->Stop();
  if (previous) {
    if (base::Error restartErr = previous->Start(previousDeviceID)) {
      core_.setState(EngineState::kIdle);
      return base::Join(std::move(cause), std::move(stopErr),
                        base::Wrap(std::move(restartErr), "restore previous capture"));
    }
    return base::Join(std::move(cause), std::move(stopErr));
  }
  core_.setState(EngineState::kIdle);
  return base::Join(std::move(cause), std::move(stopErr));
}

base::Error ListeningStage::SwapSTT(std::shared_ptr<STTEngine> replacement) {
  std::shared_ptr<STTEngine> current;
  {
    std::shared_lock lk(locks_.mu);
    current = speechInput_.stt;
  }
  return SwapSTTEngine(current, std::move(replacement));
}

}  // namespace ombrel::engine
