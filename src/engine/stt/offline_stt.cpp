#include "engine/stt/offline_stt.h"

#include <algorithm>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/stt/offline_trim.h"
#include "engine/stt/processor_catalogue.h"

namespace ombrel::stt {
namespace {

const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

base::Result<std::shared_ptr<OfflineSTT>> NewOfflineSherpaSTT(const OfflineSTTConfig& config) {
  OfflineSTTConfig normalized = normalizeOfflineSTTConfig(config);
  std::shared_ptr<offlineRecognizer> r = TRY(newSherpaOfflineRecognizer(normalized));
  return std::make_shared<OfflineSTT>(std::move(normalized), std::move(r));
}

OfflineSTT::OfflineSTT(OfflineSTTConfig config, std::shared_ptr<offlineRecognizer> recognizer)
    : config_(normalizeOfflineSTTConfig(std::move(config))), recognizer_(std::move(recognizer)) {}

OfflineSTT::~OfflineSTT() { (void)Close(); }

base::Error OfflineSTT::Start() {
  std::lock_guard lock(mu_);
  config_ = normalizeOfflineSTTConfig(std::move(config_));
  buffer_.clear();
  started_ = true;
  truncated_ = false;
  return {};
}

base::Error OfflineSTT::Stop() {
  std::lock_guard lock(mu_);
  started_ = false;
  buffer_.clear();
  truncated_ = false;
  return {};
}

base::Error OfflineSTT::Close() {
  std::shared_ptr<offlineRecognizer> r;
  {
    std::lock_guard lock(mu_);
    buffer_.clear();
    started_ = false;
    truncated_ = false;
    r = std::move(recognizer_);
  }
  // Outside the lock: this waits for a recognition under way.
  return r ? r->Close() : base::Error();
}

void OfflineSTT::FeedSamples(engine::SampleSpan samples) {
  std::lock_guard lock(mu_);
  if (!started_ || samples.empty()) return;
  const size_t limit = config_.MaxBufferedSamples > 0
                           ? static_cast<size_t>(config_.MaxBufferedSamples)
                           : static_cast<size_t>(kDefaultMaxBufferedSamples);
  const size_t room = limit > buffer_.size() ? limit - buffer_.size() : 0;
  if (room < samples.size()) truncated_ = true;
  const size_t take = std::min(room, samples.size());
  buffer_.insert(buffer_.end(), samples.begin(), samples.begin() + take);
}

engine::STTResult OfflineSTT::GetFinalResult() {
  std::vector<int16_t> taken;
  OfflineSTTConfig config;
  std::shared_ptr<offlineRecognizer> r;
  {
    std::lock_guard lock(mu_);
    if (!recognizer_) {
      buffer_.clear();
      return {};
    }
    taken.swap(buffer_);
    config = config_;
    r = recognizer_;
  }
  base::Result<engine::STTResult> result = engine::STTResult{};
  if (config.Processor == kProcessorC) {
    // The English transducer takes the whole utterance, but only when something in it is
    // loud: a model run on noise is saved.
    if (hasLoudSample(taken)) result = r->Recognize(taken);
  } else {
    result = r->Recognize(
        trimOfflineActiveSpeech(taken, config.TrimLeadSamples, config.TrimTailSamples));
  }
  if (result) return *result;
  // A model that fails once fails on every utterance: it is released rather than run again.
  base::Logf("[STT] run failed dir={} err={}", base::Quote(config.ModelDir),
             base::Quote(result.error().Message()));
  engine::RuntimeFaultCallback fault_cb;
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = recognizer_ == r;
    if (first) recognizer_.reset();
    buffer_.clear();
    fault_cb = on_fault_;
  }
  static_cast<void>(r->Close());
  if (first && fault_cb) fault_cb(result.error());
  return {};
}

void OfflineSTT::SetOnRuntimeFault(engine::RuntimeFaultCallback cb) {
  std::lock_guard lock(mu_);
  on_fault_ = std::move(cb);
}

std::string OfflineSTT::GetPartialResult() { return {}; }

OfflineSTTConfig OfflineSTT::config() const {
  std::lock_guard lock(mu_);
  return config_;
}

void OfflineSTT::Reset() {
  std::lock_guard lock(mu_);
  buffer_.clear();
  truncated_ = false;
}

std::map<std::string, std::string> OfflineSTT::Diagnostics() {
  std::lock_guard lock(mu_);
  return {
      {"stt_provider", "sherpa-onnx"},
      {"stt_mode", "offline-batch"},
      {"stt_processor", config_.Processor},
      {"stt_buffer_samples", std::to_string(buffer_.size())},
      {"stt_buffer_limit_samples", std::to_string(config_.MaxBufferedSamples)},
      {"stt_buffer_truncated", Bool(truncated_)},
      {"stt_recognizer", Bool(recognizer_ != nullptr)},
      {"stt_use_gpu", Bool(config_.UseGPU)},
  };
}

}  // namespace ombrel::stt
