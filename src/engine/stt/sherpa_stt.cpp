#include "engine/stt/sherpa_stt.h"

#include <algorithm>
#include <utility>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/stt/audio_samples.h"
#include "engine/stt/online_config.h"
#include "sherpa/c_api.h"
#include "sherpa/guarded.h"

namespace ombrel::stt {
namespace {

// Keeps each hand-over's sample count far inside the runtime's 32-bit range and partial
// results flowing; larger values are clamped (with a log line).
constexpr int64_t kMaxFeedChunkSamples = 10 * kSampleRate;

const char* Bool(bool b) { return b ? "true" : "false"; }

base::Error RecognizerCreateFailed() { return base::Error::New("failed to create STT recognizer"); }

int64_t ReadFeedChunk(const EnvLookup& env) {
  int64_t v = intEnv(env, kEnvFeedChunkSamples, kDefaultFeedChunkSamples, INT64_MIN,
                     kMaxFeedChunkSamples);
  // Kept as read (Diagnostics shows it); feeding uses the default in its place.
  if (v <= 0) {
    base::Logf("[STT] env_override_ignored name={} value={} using={}",
               base::Quote(kEnvFeedChunkSamples), base::Quote(std::to_string(v)),
               kDefaultFeedChunkSamples);
  }
  return v;
}

}  // namespace

void SherpaSTT::RecognizerDeleter::operator()(const SherpaOnnxOnlineRecognizer* r) const {
  SherpaOnnxDestroyOnlineRecognizer(r);
}

void SherpaSTT::StreamDeleter::operator()(const SherpaOnnxOnlineStream* s) const {
  SherpaOnnxDestroyOnlineStream(s);
}

base::Result<SherpaSTT::RecognizerPtr> SherpaSTT::createRecognizer(const std::string& model_dir,
                                                                   bool use_gpu,
                                                                   const EnvLookup& env) {
  OnlineRecognizerConfig config = newOnlineRecognizerConfig(model_dir, use_gpu, env);
  if (auto err = CheckOnlineModelFiles(config)) {
    base::Logf("[STT] model check failed dir={} err={}", base::Quote(model_dir),
               base::Quote(err.Message()));
    return base::Fail(base::Wrap(err, "failed to create STT recognizer"));
  }
  SherpaOnnxOnlineRecognizerConfig native = config.Native();
  auto handle = sherpa::Guarded([&] { return SherpaOnnxCreateOnlineRecognizer(&native); });
  if (!handle) {
    base::Logf("[STT] create failed dir={} err={}", base::Quote(model_dir),
               base::Quote(handle.error().Message()));
    return base::Fail(base::Wrap(handle.error(), "failed to create STT recognizer"));
  }
  RecognizerPtr r(*handle);
  if (!r) return base::Fail(RecognizerCreateFailed());
  return r;
}

base::Result<std::shared_ptr<SherpaSTT>> NewSherpaSTT(const std::string& model_dir, bool use_gpu,
                                                      EnvLookup env) {
  base::Logf("[STT] create begin dir={} use_gpu={}", base::Quote(model_dir), Bool(use_gpu));
  SherpaSTT::RecognizerPtr r = TRY(SherpaSTT::createRecognizer(model_dir, use_gpu, env));
  base::Logf("[STT] create success dir={} use_gpu={}", base::Quote(model_dir), Bool(use_gpu));
  int64_t feed_chunk = ReadFeedChunk(env);
  return std::shared_ptr<SherpaSTT>(
      new SherpaSTT(model_dir, use_gpu, std::move(env), feed_chunk, std::move(r)));
}

SherpaSTT::SherpaSTT(std::string model_dir, bool use_gpu, EnvLookup env, int64_t feed_chunk,
                     RecognizerPtr recognizer)
    : model_dir_(std::move(model_dir)),
      use_gpu_(use_gpu),
      env_(std::move(env)),
      feed_chunk_(feed_chunk),
      recognizer_(std::move(recognizer)) {}

SherpaSTT::~SherpaSTT() {
  // The stream belongs to the recogniser: it goes first.
  stream_.reset();
  recognizer_.reset();
}

base::Error SherpaSTT::Start() {
  std::lock_guard lock(mu_);
  base::Logf("[STT] start begin dir={} recognizer_nil={} stream_nil={} use_gpu={}",
             base::Quote(model_dir_), Bool(!recognizer_), Bool(!stream_), Bool(use_gpu_));
  if (!recognizer_) {
    base::Logf("[STT] start step=create_recognizer dir={}", base::Quote(model_dir_));
    auto r = createRecognizer(model_dir_, use_gpu_, env_);
    if (!r) return r.error();
    recognizer_ = std::move(*r);
    base::Logf("[STT] start step=create_recognizer_done dir={}", base::Quote(model_dir_));
  }
  base::Logf("[STT] start step=create_stream dir={}", base::Quote(model_dir_));
  // A second Start replaces the stream rather than leaking it.
  stream_.reset();
  pending_.clear();
  stream_.reset(SherpaOnnxCreateOnlineStream(recognizer_.get()));
  if (!stream_) return base::Error::New("failed to create stream");
  base::Logf("[STT] start success dir={}", base::Quote(model_dir_));
  return {};
}

base::Error SherpaSTT::Stop() {
  std::lock_guard lock(mu_);
  stream_.reset();
  pending_.clear();
  return {};
}

base::Error SherpaSTT::Close() {
  std::lock_guard lock(mu_);
  stream_.reset();
  pending_.clear();
  recognizer_.reset();
  return {};
}

template <typename F>
bool SherpaSTT::runLocked(F&& f) {
  auto ran = sherpa::Guarded([&] {
    f();
    return true;
  });
  if (ran) return true;
  base::Error err = base::Wrap(ran.error(), "speech recognition failed");
  base::Logf("[STT] run failed dir={} err={}", base::Quote(model_dir_), base::Quote(err.Message()));
  // A model that fails once fails on every run: it is released rather than run again.
  stream_.reset();
  recognizer_.reset();
  pending_.clear();
  unreported_fault_ = std::move(err);
  return false;
}

void SherpaSTT::reportFault(std::unique_lock<std::mutex>& lock) {
  if (!unreported_fault_) return;
  base::Error err = std::exchange(unreported_fault_, base::Error());
  engine::RuntimeFaultCallback cb = on_fault_;
  lock.unlock();
  if (cb) cb(err);
}

void SherpaSTT::SetOnRuntimeFault(engine::RuntimeFaultCallback cb) {
  std::lock_guard lock(mu_);
  on_fault_ = std::move(cb);
}

bool SherpaSTT::acceptWaveformLocked(engine::SampleSpan chunk) {
  if (chunk.empty()) return true;
  std::vector<float> f = ToRuntimeSamples(chunk);
  return runLocked([&] {
    SherpaOnnxOnlineStreamAcceptWaveform(stream_.get(), kSampleRate, f.data(),
                                         static_cast<int32_t>(f.size()));
  });
}

void SherpaSTT::FeedSamples(engine::SampleSpan samples) {
  std::unique_lock lock(mu_);
  if (!stream_) return;
  const size_t chunk = feed_chunk_ > 0 ? static_cast<size_t>(feed_chunk_)
                                       : static_cast<size_t>(kDefaultFeedChunkSamples);
  // Complete the pending chunk first, then hand whole chunks straight from the input.
  if (!pending_.empty()) {
    size_t take = std::min(chunk - pending_.size(), samples.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + take);
    samples = samples.subspan(take);
    if (pending_.size() < chunk) return;
    const bool fed = acceptWaveformLocked(pending_);
    pending_.clear();
    if (!fed) return reportFault(lock);
  }
  while (samples.size() >= chunk) {
    if (!acceptWaveformLocked(samples.first(chunk))) return reportFault(lock);
    samples = samples.subspan(chunk);
  }
  pending_.assign(samples.begin(), samples.end());
}

std::string SherpaSTT::GetPartialResult() {
  std::unique_lock lock(mu_);
  if (!stream_ || !recognizer_) return {};
  std::string text;
  const bool ran = runLocked([&] {
    if (!SherpaOnnxIsOnlineStreamReady(recognizer_.get(), stream_.get())) return;
    SherpaOnnxDecodeOnlineStream(recognizer_.get(), stream_.get());
    const SherpaOnnxOnlineRecognizerResult* r =
        SherpaOnnxGetOnlineStreamResult(recognizer_.get(), stream_.get());
    if (!r) return;
    text = r->text ? r->text : "";
    SherpaOnnxDestroyOnlineRecognizerResult(r);
  });
  if (!ran) reportFault(lock);
  return text;
}

engine::STTResult SherpaSTT::GetFinalResult() {
  std::unique_lock lock(mu_);
  if (!stream_ || !recognizer_) return {};
  engine::STTResult result;
  const bool ran = acceptWaveformLocked(pending_) && runLocked([&] {
    SherpaOnnxOnlineStreamInputFinished(stream_.get());
    while (SherpaOnnxIsOnlineStreamReady(recognizer_.get(), stream_.get())) {
      SherpaOnnxDecodeOnlineStream(recognizer_.get(), stream_.get());
    }
    if (const SherpaOnnxOnlineRecognizerResult* r =
            SherpaOnnxGetOnlineStreamResult(recognizer_.get(), stream_.get())) {
      result.Text = r->text ? r->text : "";
      result.Confidence = 1.0f;
      SherpaOnnxDestroyOnlineRecognizerResult(r);
    }
  });
  pending_.clear();
  if (!ran) {
    reportFault(lock);
    return {};
  }
  resetStreamLocked();
  return result;
}

void SherpaSTT::resetStreamLocked() {
  stream_.reset();
  if (!recognizer_) return;
  stream_.reset(SherpaOnnxCreateOnlineStream(recognizer_.get()));
  if (!stream_) base::Logf("[STT] reset failed to create stream dir={}", base::Quote(model_dir_));
}

void SherpaSTT::Reset() {
  std::lock_guard lock(mu_);
  pending_.clear();
  resetStreamLocked();
}

std::map<std::string, std::string> SherpaSTT::Diagnostics() {
  std::lock_guard lock(mu_);
  return {
      {"stt_provider", "sherpa-onnx"},
      {"stt_feed_chunk_samples", std::to_string(feed_chunk_)},
      {"stt_pending_samples", std::to_string(pending_.size())},
      {"stt_recognizer", Bool(recognizer_ != nullptr)},
      {"stt_stream", Bool(stream_ != nullptr)},
      {"stt_use_gpu", Bool(use_gpu_)},
  };
}

}  // namespace ombrel::stt
