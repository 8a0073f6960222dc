// SherpaSTT: the streaming recogniser ("processor-a"), a transducer run by the speech
// runtime's online recogniser, which decodes while the user is still speaking.
//
// Audio reaches the model in whole chunks of feedChunk samples (512 unless
// OMBREL_STT_FEED_CHUNK_SAMPLES says otherwise) however the caller slices it; the remainder
// waits in pending until the next feed or the final result. Every operation, native calls
// included, holds one lock, so calls from several tasks queue rather than overlap. A model that
// fails while running stops the recogniser at its first failure (stream and recogniser gone,
// as after Close; a later Start loads it again), which is logged as "[STT] run failed" and
// reported once to the runtime-fault callback.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/interfaces/speech_input.h"
#include "engine/stt/stt_env.h"

struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

namespace ombrel::stt {

inline constexpr int64_t kDefaultFeedChunkSamples = 512;

class SherpaSTT final : public engine::STTEngine,
                        public engine::sttDiagnosticsProvider,
                        public engine::runtimeFaultReporter {
 public:
  ~SherpaSTT() override;
  SherpaSTT(const SherpaSTT&) = delete;
  SherpaSTT& operator=(const SherpaSTT&) = delete;

  // Destroys the stream and the recogniser; a later Start loads the recogniser again.
  base::Error Close() override;
  // Dropped while there is no stream.
  void FeedSamples(engine::SampleSpan samples) override;
  // The utterance's text with confidence 1 (0 when no result was had), then a fresh stream.
  engine::STTResult GetFinalResult() override;
  // At most one decoding step; empty when the stream had too little audio for one.
  std::string GetPartialResult() override;
  // Drops what the stream heard and starts a fresh one.
  void Reset() override;
  base::Error Start() override;
  // Destroys the stream; the recogniser stays loaded.
  base::Error Stop() override;

  std::map<std::string, std::string> Diagnostics() override;
  void SetOnRuntimeFault(engine::RuntimeFaultCallback cb) override;

 private:
  struct RecognizerDeleter {
    void operator()(const SherpaOnnxOnlineRecognizer* r) const;
  };
  struct StreamDeleter {
    void operator()(const SherpaOnnxOnlineStream* s) const;
  };
  using RecognizerPtr = std::unique_ptr<const SherpaOnnxOnlineRecognizer, RecognizerDeleter>;
  using StreamPtr = std::unique_ptr<const SherpaOnnxOnlineStream, StreamDeleter>;

  friend base::Result<std::shared_ptr<SherpaSTT>> NewSherpaSTT(const std::string&, bool,
                                                               EnvLookup);
  SherpaSTT(std::string model_dir, bool use_gpu, EnvLookup env, int64_t feed_chunk,
            RecognizerPtr recognizer);

  static base::Result<RecognizerPtr> createRecognizer(const std::string& model_dir,
                                                      bool use_gpu, const EnvLookup& env);
  // Runs native calls that may throw; false (and the recogniser stopped) when they did.
  template <typename F>
  bool runLocked(F&& f);
  // Reports a failure runLocked kept, once lock is released.
  void reportFault(std::unique_lock<std::mutex>& lock);
  bool acceptWaveformLocked(engine::SampleSpan chunk);
  void resetStreamLocked();

  std::mutex mu_;
  const std::string model_dir_;
  const bool use_gpu_;
  const EnvLookup env_;
  const int64_t feed_chunk_;  // as read; zero or less means the default at use
  RecognizerPtr recognizer_;
  StreamPtr stream_;
  std::vector<int16_t> pending_;
  engine::RuntimeFaultCallback on_fault_;
  base::Error unreported_fault_;
};

// Logs "[STT] create begin ..." and "[STT] create success ...". The recogniser is loaded, the
// stream waits for Start. Failure: "failed to create STT recognizer" (wrapping the reason
// when a model file is refused before the runtime sees it).
base::Result<std::shared_ptr<SherpaSTT>> NewSherpaSTT(const std::string& model_dir,
                                                      bool use_gpu,
                                                      EnvLookup env = ProcessEnv());

}  // namespace ombrel::stt
