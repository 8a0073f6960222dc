#include "sherpa/vad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "sherpa/c_api.h"
#include "sherpa/guarded.h"
#include "sherpa/model_file.h"
#include "sherpa/model_rules.h"

namespace ombrel::sherpa {
namespace {

bool Positive(float v) { return std::isfinite(v) && v > 0; }

}  // namespace

base::Error ValidateVadConfig(const VadConfig& c) {
  // The runtime reads 0 as "default" and ends the process on a rate or window it cannot use,
  // so every field is checked here against what it accepts.
  if (c.sample_rate != 16000)
    return base::Error::Format("sample rate {}, want 16000", c.sample_rate);
  if (c.window_size != 512) return base::Error::Format("window size {}, want 512", c.window_size);
  if (!(c.threshold >= 0.01f && c.threshold < 1.0f)) {
    return base::Error::Format("threshold {}, want at least 0.01 and below 1", c.threshold);
  }
  if (!Positive(c.min_silence_duration)) {
    return base::Error::Format("min silence duration {}, want above 0", c.min_silence_duration);
  }
  if (!Positive(c.min_speech_duration)) {
    return base::Error::Format("min speech duration {}, want above 0", c.min_speech_duration);
  }
  if (!Positive(c.max_speech_duration)) {
    return base::Error::Format("max speech duration {}, want above 0", c.max_speech_duration);
  }
  if (c.num_threads < 1) return base::Error::Format("{} threads, want at least 1", c.num_threads);
  constexpr float kMaxBufferSeconds = 3600;  // keeps the runtime's 32-bit buffer size in range
  if (!Positive(c.buffer_seconds) || c.buffer_seconds > kMaxBufferSeconds) {
    return base::Error::Format("buffer of {} seconds, want above 0 and at most {}",
                               c.buffer_seconds, kMaxBufferSeconds);
  }
  return {};
}

base::Result<VoiceActivityDetector> NewVoiceActivityDetector(const VadConfig& config) {
  constexpr std::string_view kContext = "create voice activity detector";
  TRY_WRAP(ValidateVadConfig(config), kContext);
  TRY_WRAP(CheckModelFile(config.model), kContext);
  TRY_WRAP(CheckSileroVadModel(config.model), kContext);

  const std::string model = config.model.string();
  SherpaOnnxVadModelConfig c{};
  c.silero_vad.model = model.c_str();
  c.silero_vad.threshold = config.threshold;
  c.silero_vad.min_silence_duration = config.min_silence_duration;
  c.silero_vad.min_speech_duration = config.min_speech_duration;
  c.silero_vad.window_size = config.window_size;
  c.silero_vad.max_speech_duration = config.max_speech_duration;
  c.sample_rate = config.sample_rate;
  c.num_threads = config.num_threads;
  c.provider = "cpu";
  auto created =
      Guarded([&] { return SherpaOnnxCreateVoiceActivityDetector(&c, config.buffer_seconds); });
  if (!created) return base::Fail(base::Wrap(created.error(), kContext));
  const SherpaOnnxVoiceActivityDetector* handle = *created;
  if (!handle) {
    return base::Fail(
        base::Wrap(base::Error::New("the speech runtime refused the configuration"), kContext));
  }
  return VoiceActivityDetector(handle, config.window_size);
}

void VoiceActivityDetector::Deleter::operator()(const SherpaOnnxVoiceActivityDetector* p) const {
  SherpaOnnxDestroyVoiceActivityDetector(p);
}

VoiceActivityDetector::VoiceActivityDetector(const SherpaOnnxVoiceActivityDetector* handle,
                                             int window_size)
    : handle_(handle), window_size_(window_size) {}

VoiceActivityDetector::~VoiceActivityDetector() = default;

base::Error VoiceActivityDetector::AcceptWaveform(const float* samples, size_t n) {
  if (failure_) return failure_;
  // The runtime decides "speech or not" once per call over all the windows it gets, so a long
  // call could hide the silence that ends a segment: hand it at most one window at a time.
  const size_t step = static_cast<size_t>(window_size_);
  auto fed = Guarded([&] {
    for (size_t done = 0; done < n; done += step) {
      size_t len = std::min(step, n - done);
      SherpaOnnxVoiceActivityDetectorAcceptWaveform(handle_.get(), samples + done,
                                                    static_cast<int32_t>(len));
    }
    return true;
  });
  if (!fed) failure_ = base::Wrap(fed.error(), "voice activity detection failed");
  return failure_;
}

bool VoiceActivityDetector::Detected() const {
  if (failure_) return false;
  return SherpaOnnxVoiceActivityDetectorDetected(handle_.get()) != 0;
}

bool VoiceActivityDetector::Empty() const {
  if (failure_) return true;
  return SherpaOnnxVoiceActivityDetectorEmpty(handle_.get()) != 0;
}

std::optional<SpeechSegment> VoiceActivityDetector::PopSegment() {
  if (Empty()) return std::nullopt;
  const SherpaOnnxSpeechSegment* s = SherpaOnnxVoiceActivityDetectorFront(handle_.get());
  if (!s) return std::nullopt;
  SpeechSegment segment;
  segment.start = s->start;
  if (s->n > 0) segment.samples.assign(s->samples, s->samples + s->n);
  SherpaOnnxDestroySpeechSegment(s);
  SherpaOnnxVoiceActivityDetectorPop(handle_.get());
  return segment;
}

base::Error VoiceActivityDetector::Flush() {
  if (failure_) return failure_;
  // Flushing runs the model over what is left of the last window.
  auto flushed = Guarded([&] {
    SherpaOnnxVoiceActivityDetectorFlush(handle_.get());
    return true;
  });
  if (!flushed) failure_ = base::Wrap(flushed.error(), "voice activity detection failed");
  return failure_;
}

void VoiceActivityDetector::Reset() { SherpaOnnxVoiceActivityDetectorReset(handle_.get()); }

}  // namespace ombrel::sherpa
