#include "engine/stt/offline_recognizer.h"

#include <vector>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/stt/audio_samples.h"
#include "engine/stt/model_check.h"
#include "platform/process/low_priority_thread.h"
#include "sherpa/guarded.h"
#include "sherpa/model_rules.h"

namespace ombrel::stt {

SherpaOnnxOfflineRecognizerConfig OfflineRecognizerNativeConfig::Native() const {
  SherpaOnnxOfflineRecognizerConfig c{};
  c.feat_config.sample_rate = kSampleRate;
  c.feat_config.feature_dim = 80;
  c.model_config.tokens = config.Tokens.c_str();
  c.model_config.num_threads = static_cast<int32_t>(config.NumThreads);
  c.model_config.provider = config.Provider.c_str();
  c.model_config.model_type = config.ModelType.c_str();
  if (!config.WhisperEncoder.empty()) {
    c.model_config.whisper.encoder = config.WhisperEncoder.c_str();
    c.model_config.whisper.decoder = config.WhisperDecoder.c_str();
    c.model_config.whisper.language = config.Language.c_str();
    c.model_config.whisper.task = "transcribe";
    c.model_config.whisper.tail_paddings = 0;
  } else {
    c.model_config.transducer.encoder = config.TransducerEncoder.c_str();
    c.model_config.transducer.decoder = config.TransducerDecoder.c_str();
    c.model_config.transducer.joiner = config.TransducerJoiner.c_str();
  }
  c.decoding_method = "greedy_search";
  c.max_active_paths = 4;
  return c;
}

base::Result<OfflineRecognizerNativeConfig> offlineRecognizerNativeConfig(
    const OfflineSTTConfig& config) {
  OfflineRecognizerNativeConfig n{normalizeOfflineSTTConfig(config)};
  if (n.config.WhisperEncoder.empty() && n.config.TransducerEncoder.empty()) {
    return base::Failf("unsupported offline STT processor {}", base::Quote(n.config.Processor));
  }
  // Only the family in use is handed over; stale paths of the other stay out of its way.
  if (!n.config.WhisperEncoder.empty()) {
    n.config.TransducerEncoder.clear();
    n.config.TransducerDecoder.clear();
    n.config.TransducerJoiner.clear();
  }
  return n;
}

base::Error CheckOfflineModelFiles(const OfflineSTTConfig& c) {
  if (!c.WhisperEncoder.empty()) {
    TRY(sherpa::CheckWhisperModel(c.WhisperEncoder, c.WhisperDecoder, c.Language));
    TRY(CheckTokensFile(c.Tokens, TokensFormat::kWhisper));
    return {};
  }
  // Without this model type the runtime picks a loader from the encoder's metadata, and has
  // none for most of what it may find there.
  if (c.ModelType != "nemo_transducer") {
    return base::Error::Format("offline transducer model type {:?}, want \"nemo_transducer\"",
                               c.ModelType);
  }
  sherpa::NemoTransducerFacts model = TRY(
      sherpa::CheckNemoTransducerModel(c.TransducerEncoder, c.TransducerDecoder, c.TransducerJoiner));
  TokensSummary tokens = TRY(CheckTokensFile(c.Tokens, TokensFormat::kTransducer));
  if (!tokens.blankID || *tokens.blankID != model.vocabSize - 1) {
    return base::Error::Format("tokens file {:?}: the blank \"<blk>\" must be the last token, ID {}",
                               c.Tokens, model.vocabSize - 1);
  }
  if (tokens.count != model.vocabSize) {
    return base::Error::Format("tokens file {:?}: {} tokens for a vocabulary of {}", c.Tokens,
                               tokens.count, model.vocabSize);
  }
  return {};
}

namespace {

base::Result<std::shared_ptr<offlineRecognizer>> Create(const OfflineRecognizerNativeConfig& n) {
  SherpaOnnxOfflineRecognizerConfig native = n.Native();
  // The runtime starts each model's pool threads here, and they take the nice value of the
  // thread that makes the recogniser: made at the lowest priority, they yield to the thread
  // that decodes beside them. On a busy machine the scheduler wakes a pool thread on the
  // decoding thread's CPU; at equal priority it took that CPU for whole time slices while the
  // decoding thread, which does any part of the work the pool thread has not taken, waited.
  decltype(sherpa::Guarded([&] { return SherpaOnnxCreateOfflineRecognizer(&native); })) handle;
  platform::RunAtLowestPriority(
      [&] { handle = sherpa::Guarded([&] { return SherpaOnnxCreateOfflineRecognizer(&native); }); });
  if (!handle) {
    base::Logf("[STT] create failed dir={} err={}", base::Quote(n.config.ModelDir),
               base::Quote(handle.error().Message()));
    return base::Fail(base::Wrap(handle.error(), "failed to create offline STT recognizer"));
  }
  if (!*handle) return base::Failf("failed to create offline STT recognizer");
  return std::make_shared<sherpaOfflineRecognizer>(*handle);
}

}  // namespace

base::Result<std::shared_ptr<offlineRecognizer>> newSherpaOfflineRecognizer(
    const OfflineSTTConfig& config) {
  OfflineRecognizerNativeConfig n = TRY(offlineRecognizerNativeConfig(config));
  if (auto err = CheckOfflineModelFiles(n.config)) {
    base::Logf("[STT] model check failed dir={} err={}", base::Quote(n.config.ModelDir),
               base::Quote(err.Message()));
    return base::Fail(base::Wrap(err, "failed to create offline STT recognizer"));
  }
  return Create(n);
}

base::Result<std::shared_ptr<offlineRecognizer>> newSherpaOfflineRecognizerUnchecked(
    const OfflineSTTConfig& config) {
  return Create(TRY(offlineRecognizerNativeConfig(config)));
}

sherpaOfflineRecognizer::sherpaOfflineRecognizer(const SherpaOnnxOfflineRecognizer* handle)
    : handle_(handle) {}

sherpaOfflineRecognizer::~sherpaOfflineRecognizer() { (void)Close(); }

base::Error sherpaOfflineRecognizer::Close() {
  std::lock_guard lock(mu_);
  if (handle_) SherpaOnnxDestroyOfflineRecognizer(handle_);
  handle_ = nullptr;
  return {};
}

base::Result<engine::STTResult> sherpaOfflineRecognizer::Recognize(
    std::span<const int16_t> samples) {
  std::lock_guard lock(mu_);
  if (!handle_ || samples.empty()) return engine::STTResult{};
  const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(handle_);
  if (!stream) return engine::STTResult{};
  std::vector<float> f = ToRuntimeSamples(samples);
  auto decoded = sherpa::Guarded([&] {
    SherpaOnnxAcceptWaveformOffline(stream, kSampleRate, f.data(), static_cast<int32_t>(f.size()));
    SherpaOnnxDecodeOfflineStream(handle_, stream);
    return true;
  });
  if (!decoded) {
    SherpaOnnxDestroyOfflineStream(stream);
    return base::Fail(base::Wrap(decoded.error(), "speech recognition failed"));
  }
  engine::STTResult result;
  if (const SherpaOnnxOfflineRecognizerResult* r = SherpaOnnxGetOfflineStreamResult(stream)) {
    result.Text = r->text ? r->text : "";
    result.Confidence = 1.0f;
    SherpaOnnxDestroyOfflineRecognizerResult(r);
  }
  SherpaOnnxDestroyOfflineStream(stream);
  return result;
}

}  // namespace ombrel::stt
