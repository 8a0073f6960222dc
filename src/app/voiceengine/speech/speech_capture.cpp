// Speech capture: the sample blocks the speech engines hand out while they synthesise are
// recorded into a WAV file in a folder the user picks, for replaying through the virtual audio
// input. Only on-device sherpa voices deliver blocks, at their model's rate, so the header
// names that rate rather than a fixed one: a 24 kHz voice written under a 16 kHz header would
// play slowed down.
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/log.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

constexpr uint32_t kDefaultCaptureRate = 16000;
constexpr size_t kCaptureQueueBlocks = 100;

// The rate of the first of these voices that delivers blocks; 16 kHz when none does.
uint32_t deliveringSampleRate(std::initializer_list<std::string> voiceIDs) {
  for (const std::string& id : voiceIDs) {
    auto voice = tts::GetVoice(id);
    if (voice && voice->Engine == "kokoro" && voice->SampleRate > 0) {
      return static_cast<uint32_t>(voice->SampleRate);
    }
  }
  return kDefaultCaptureRate;
}

}  // namespace

base::Error VoiceEngineService::StartTTSCapture(const std::string& folder) {
  return speech_.startTTSCapture(folder);
}

base::Error ServiceSpeech::startTTSCapture(const std::string& folder) {
  std::lock_guard lk(ttsCaptureMu);
  if (ttsFileWriter) static_cast<void>(stopTTSCaptureLocked());  // its error does not stop the new one

  std::string activeVoice, previewVoice;
  {
    std::lock_guard m(shared_.mu);
    if (shared_.activeTTSEngine) activeVoice = shared_.activeVoiceID;
  }
  {
    std::lock_guard p(previewMu);
    if (previewTTS) previewVoice = previewVoiceOf;
  }
  auto writer = std::make_shared<audio::TTSFileWriter>(folder, deliveringSampleRate({activeVoice, previewVoice}));
  auto path = writer->StartCapture();
  if (!path) return base::Wrap(path.error(), "start tts capture");

  auto queue = std::make_shared<engine::SampleBlockQueue>(kCaptureQueueBlocks);
  base::CancelableContext stop = base::WithCancel(base::Context::Background());
  ttsFileWriter = writer;
  ttsCaptureCh = queue;
  ttsCaptureStop = stop.cancel;
  {
    std::lock_guard m(shared_.mu);
    if (shared_.activeTTSEngine) shared_.activeTTSEngine->SetCaptureChannel(queue);
  }
  {
    std::lock_guard p(previewMu);
    if (previewTTS) previewTTS->SetCaptureChannel(queue);
  }
  shared_.runDetached([writer, queue, stopped = stop.ctx] {
    for (;;) {
      auto block = queue->Receive(stopped);
      if (block) {
        static_cast<void>(writer->WriteSamples(*block));
        continue;
      }
      if (base::Is(block.error(), base::ChannelClosed())) return;
      break;  // stopped: what is queued goes in until the queue is closed
    }
    for (;;) {
      auto block = queue->Receive(base::Context::Background());
      if (!block) return;
      static_cast<void>(writer->WriteSamples(*block));  // refused once the file is finished
    }
  });
  base::Outf("[TTS Capture] Started recording to {}\n", *path);
  return {};
}

base::Error VoiceEngineService::StopTTSCapture() {
  return speech_.stopTTSCapture();
}

base::Error ServiceSpeech::stopTTSCapture() {
  std::lock_guard lk(ttsCaptureMu);
  return stopTTSCaptureLocked();
}

base::Error ServiceSpeech::stopTTSCaptureLocked() {
  if (!ttsFileWriter) return {};
  {
    std::lock_guard m(shared_.mu);
    if (shared_.activeTTSEngine) shared_.activeTTSEngine->SetCaptureChannel(nullptr);
  }
  {
    std::lock_guard p(previewMu);
    if (previewTTS) previewTTS->SetCaptureChannel(nullptr);
  }
  // An engine may still hold the queue mid-utterance: its pushes to the closed queue are
  // refused without effect.
  if (ttsCaptureStop) ttsCaptureStop();
  if (ttsCaptureCh) ttsCaptureCh->Close();
  ttsCaptureStop = nullptr;
  ttsCaptureCh.reset();
  base::Error err = ttsFileWriter->StopCapture();
  lastTTSCapturePath = ttsFileWriter->GetLastCapturePath();
  ttsFileWriter.reset();
  if (err) return base::Wrap(err, "stop tts capture");
  base::Outf("[TTS Capture] Stopped recording. Saved to {}\n", lastTTSCapturePath);
  return {};
}

std::string VoiceEngineService::GetLastTTSCapturePath() {
  return speech_.lastTTSCapture();
}

std::string ServiceSpeech::lastTTSCapture() {
  std::lock_guard lk(ttsCaptureMu);
  return lastTTSCapturePath;
}

}  // namespace ombrel::app
