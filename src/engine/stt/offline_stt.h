// OfflineSTT: the batch recogniser of every processor but "processor-a". It buffers one
// utterance (at most MaxBufferedSamples) and recognises it when the final result is asked
// for, after cutting quiet audio from both ends; it has no partial results.
//
// Recognition runs outside the lock, so the next utterance can be buffered meanwhile; Close
// waits for a recognition under way before the model is released.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/interfaces/speech_input.h"
#include "engine/stt/offline_recognizer.h"
#include "engine/stt/offline_stt_config.h"

namespace ombrel::stt {

class OfflineSTT final : public engine::STTEngine,
                         public engine::sttDiagnosticsProvider,
                         public engine::runtimeFaultReporter {
 public:
  OfflineSTT(OfflineSTTConfig config, std::shared_ptr<offlineRecognizer> recognizer);
  ~OfflineSTT() override;
  OfflineSTT(const OfflineSTT&) = delete;
  OfflineSTT& operator=(const OfflineSTT&) = delete;

  // Releases the model for good: later final results are empty.
  base::Error Close() override;
  // Buffers while started; past the limit samples are dropped and truncated is set.
  void FeedSamples(engine::SampleSpan samples) override;
  // Empty when the model fails while running: that releases the model for good, as Close
  // does, and reports the failure ("[STT] run failed").
  engine::STTResult GetFinalResult() override;
  // Always empty.
  std::string GetPartialResult() override;
  // Empties the buffer and clears truncated; started is kept.
  void Reset() override;
  base::Error Start() override;
  base::Error Stop() override;

  std::map<std::string, std::string> Diagnostics() override;
  void SetOnRuntimeFault(engine::RuntimeFaultCallback cb) override;

  OfflineSTTConfig config() const;

 private:
  mutable std::mutex mu_;
  OfflineSTTConfig config_;
  std::shared_ptr<offlineRecognizer> recognizer_;
  std::vector<int16_t> buffer_;
  bool started_ = false;
  bool truncated_ = false;
  engine::RuntimeFaultCallback on_fault_;
};

// Loads the native recogniser (newSherpaOfflineRecognizer); not started, empty buffer.
base::Result<std::shared_ptr<OfflineSTT>> NewOfflineSherpaSTT(const OfflineSTTConfig& config);

}  // namespace ombrel::stt
