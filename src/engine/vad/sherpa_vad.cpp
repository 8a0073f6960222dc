#include "engine/vad/sherpa_vad.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/errors/log.h"
#include "base/text/quote.h"

namespace ombrel::vad {
namespace {

constexpr float kInitialThreshold = 0.5f;
// A frame with no sample louder than this (-40 dBFS) holds no speech onset.
constexpr int kQuietBlockPeak = 328;

bool QuietBlock(engine::SampleSpan samples) {
  for (int16_t s : samples) {
    if (s > kQuietBlockPeak || s < -kQuietBlockPeak) return false;
  }
  return true;
}

base::Error CreateFailed(base::Error cause) {
  return base::WrapWithMessage(std::move(cause), "failed to create VAD detector");
}

}  // namespace

float SensitivityThreshold(int64_t sensitivity) {
  float threshold;
  if (sensitivity <= 100) {
    threshold = 1.0f - static_cast<float>(sensitivity) / 100.0f;
    if (threshold < 0.02f) threshold = 0.02f;
  } else {
    float f = static_cast<float>(sensitivity - 100) / 50.0f;
    if (f > 1.0f) f = 1.0f;
    threshold = 0.02f - 0.0099f * f;
  }
  if (threshold < 0.0101f) threshold = 0.0101f;
  if (threshold > 0.99f) threshold = 0.99f;
  return threshold;
}

sherpa::VadConfig DetectorConfig(const std::filesystem::path& model, float threshold) {
  sherpa::VadConfig c;
  c.model = model;
  c.threshold = threshold;
  c.min_silence_duration = 0.4f;
  c.min_speech_duration = 0.1f;
  c.window_size = 512;
  c.max_speech_duration = 24.0f;
  c.sample_rate = 16000;
  c.num_threads = 1;
  c.buffer_seconds = 30.0f;
  return c;
}

SherpaVAD::SherpaVAD(std::filesystem::path model_path, DetectorFactory factory,
                     std::unique_ptr<SpeechDetector> detector)
    : model_path_(std::move(model_path)),
      factory_(std::move(factory)),
      detector_(std::move(detector)),
      deferred_(!detector_) {}

SherpaVAD::~SherpaVAD() {
  {
    std::lock_guard lock(mu_);
    if (pending_.valid()) pending_.wait();
  }
  edges_.Wait();
}

base::Result<std::unique_ptr<SpeechDetector>> SherpaVAD::CreateLocked() const {
  auto d = factory_(DetectorConfig(model_path_, sensitivity_));
  if (!d) {
    base::Logf("[VAD] create failed model={} err={}", base::Quote(model_path_.string()),
               base::Quote(d.error().Message()));
    return base::Fail(CreateFailed(std::move(d).error()));
  }
  return d;
}

bool SherpaVAD::TakePendingLocked() {
  if (!pending_.valid()) return true;
  auto d = pending_.get();
  if (!d) {
    base::Logf("[VAD] create failed model={} err={}", base::Quote(model_path_.string()),
               base::Quote(d.error().Message()));
    return false;
  }
  detector_ = std::move(*d);
  ResetSpeechLocked();
  return true;
}

void SherpaVAD::ResetSpeechLocked() {
  is_speaking_ = false;
  continuous_speech_samples_ = 0;
  quiet_samples_ = 0;
  frame_fill_ = 0;
  frame_quiet_ = true;
}

base::Error SherpaVAD::Close() { return Stop(); }

bool SherpaVAD::Process(engine::SampleSpan samples) {
  std::function<void()> edge;
  engine::RuntimeFaultCallback fault_cb;
  base::Error fault;
  bool speaking = false;
  {
    std::lock_guard lock(mu_);
    if (!detector_ && (pending_.valid() || deferred_)) {
      // A deferred detector processes from its first block, as a ready one does.
      const bool built = pending_.valid();
      deferred_ = false;
      if (!TakePendingLocked()) return false;
      if (!built) {
        auto d = CreateLocked();
        if (!d) return false;
        detector_ = std::move(*d);
      }
    }
    if (!detector_) return false;
    const bool was_speaking = is_speaking_;
    if ((fault = FeedLocked(samples))) {
      // A model that fails once fails on every run: stop here rather than at every block.
      base::Logf("[VAD] run failed model={} err={}", base::Quote(model_path_.string()),
                 base::Quote(fault.Message()));
      detector_.reset();
      ResetSpeechLocked();
      fault_cb = on_fault_;
    } else {
      // Nothing reads the finished segments, and the runtime keeps them until a reset: drop
      // them as they come so a long session does not hoard every utterance's audio.
      if (detector_->HasFinishedSegments()) detector_->DropFinishedSegments();
      speaking = detector_->Detected();
      if (speaking) {
        continuous_speech_samples_ += static_cast<int64_t>(samples.size());
        if (continuous_speech_samples_ >= kMaxContinuousSpeechSamples) {
          continuous_speech_samples_ = 0;
          detector_->Reset();
          frame_fill_ = 0;  // the runtime's windows start again here
          frame_quiet_ = true;
          quiet_samples_ = 0;
          speaking = false;
        }
      } else {
        continuous_speech_samples_ = 0;
      }
      is_speaking_ = speaking;
    }
    if (!was_speaking && speaking) edge = on_speech_start_;
    if (was_speaking && !speaking) edge = on_speech_end_;
  }
  if (edge) edges_.Start(std::move(edge));
  if (fault_cb) fault_cb(fault);
  return speaking;
}

base::Error SherpaVAD::FeedLocked(engine::SampleSpan samples) {
  while (!samples.empty()) {
    const engine::SampleSpan piece = samples.first(std::min(samples.size(), kFrameSamples - frame_fill_));
    samples = samples.subspan(piece.size());
    floats_.resize(piece.size());
    for (size_t i = 0; i < piece.size(); ++i) floats_[i] = piece[i] * (1.0f / 32768.0f);
    TRY(detector_->AcceptWaveform(floats_));
    frame_quiet_ = frame_quiet_ && QuietBlock(piece);
    frame_fill_ += piece.size();
    if (frame_fill_ < kFrameSamples) continue;
    const bool quiet = frame_quiet_;
    frame_fill_ = 0;
    frame_quiet_ = true;
    if (detector_->Detected()) {
      quiet_samples_ = 0;
      continue;
    }
    // After a while without speech, what the model remembers of the last utterance only makes
    // it slower to hear the next one. The reset waits for a quiet frame, so it never lands in
    // the rise of a word the model is still making sure of.
    quiet_samples_ += static_cast<int64_t>(kFrameSamples);
    if (quiet_samples_ >= kQuietResetSamples && quiet) {
      detector_->Reset();
      quiet_samples_ = 0;
    }
  }
  return {};
}

void SherpaVAD::SetOnSpeechEnd(std::function<void()> cb) {
  std::lock_guard lock(mu_);
  on_speech_end_ = std::move(cb);
}

void SherpaVAD::SetOnRuntimeFault(engine::RuntimeFaultCallback cb) {
  std::lock_guard lock(mu_);
  on_fault_ = std::move(cb);
}

void SherpaVAD::SetOnSpeechStart(std::function<void()> cb) {
  std::lock_guard lock(mu_);
  on_speech_start_ = std::move(cb);
}

void SherpaVAD::SetSensitivity(int64_t sensitivity) {
  std::lock_guard lock(mu_);
  sensitivity_ = SensitivityThreshold(sensitivity);
  if (deferred_ || pending_.valid()) {
    // Nothing has run on the model yet: it is built once, at this threshold, off the caller's
    // thread. A build under way at the same threshold is the same detector; one for another
    // threshold is waited for and dropped.
    deferred_ = false;
    if (pending_.valid() && pending_threshold_ == sensitivity_) return;
    if (pending_.valid()) pending_.wait();
    pending_threshold_ = sensitivity_;
    pending_ = std::async(std::launch::async, [factory = factory_, config = DetectorConfig(model_path_, sensitivity_)] {
      return factory(config);
    });
    return;
  }
  if (!detector_) return;
  // A refused detector leaves the old one (and its threshold) running; the new threshold
  // applies from the next Start after a Stop.
  auto d = factory_(DetectorConfig(model_path_, sensitivity_));
  if (!d) return;
  detector_ = std::move(*d);
  ResetSpeechLocked();
}

base::Error SherpaVAD::Start() {
  std::lock_guard lock(mu_);
  const std::string model = base::Quote(model_path_.string());
  deferred_ = false;
  if (!detector_) TakePendingLocked();  // a refused build is tried again below, and reported
  base::Logf("[VAD] start begin model={} detector_nil={}", model, detector_ == nullptr);
  if (!detector_) {
    base::Logf("[VAD] start step=create_detector model={}", model);
    auto d = TRY(CreateLocked());
    detector_ = std::move(d);
    ResetSpeechLocked();
    base::Logf("[VAD] start step=create_detector_done model={}", model);
  }
  base::Logf("[VAD] start success model={}", model);
  return {};
}

base::Error SherpaVAD::Stop() {
  std::lock_guard lock(mu_);
  if (pending_.valid()) pending_.wait();
  pending_ = {};
  deferred_ = false;
  detector_.reset();
  ResetSpeechLocked();
  return {};
}

float SherpaVAD::Threshold() const {
  std::lock_guard lock(mu_);
  return sensitivity_;
}

base::Result<std::unique_ptr<SherpaVAD>> NewSherpaVAD(const std::filesystem::path& model_path,
                                                      DetectorFactory factory) {
  if (!factory) factory = SherpaDetectorFactory();
  const std::string model = base::Quote(model_path.string());
  base::Logf("[VAD] create begin model={}", model);
  auto d = factory(DetectorConfig(model_path, kInitialThreshold));
  if (!d) {
    base::Logf("[VAD] create failed model={} err={}", model, base::Quote(d.error().Message()));
    return base::Fail(CreateFailed(std::move(d).error()));
  }
  auto vad = std::make_unique<SherpaVAD>(model_path, std::move(factory), std::move(*d));
  base::Logf("[VAD] create success model={}", model);
  return vad;
}

std::unique_ptr<SherpaVAD> NewDeferredSherpaVAD(const std::filesystem::path& model_path,
                                                DetectorFactory factory) {
  if (!factory) factory = SherpaDetectorFactory();
  base::Logf("[VAD] create deferred model={}", base::Quote(model_path.string()));
  return std::make_unique<SherpaVAD>(model_path, std::move(factory), nullptr);
}

}  // namespace ombrel::vad
