// The offline recogniser's settings, per processor.
#pragma once

#include <cstdint>
#include <string>

namespace ombrel::stt {

inline constexpr int64_t kDefaultMaxBufferedSamples = 320000;  // 20 s at 16 kHz

struct OfflineSTTConfig {
  std::string Processor;  // after alias resolution
  std::string Language;   // catalogue code
  std::string ModelDir;
  std::string Tokens;
  std::string Provider;  // "cuda" or "cpu"
  int64_t NumThreads = 0;
  std::string ModelType;  // "nemo_transducer" or empty
  std::string WhisperEncoder, WhisperDecoder;
  std::string TransducerEncoder, TransducerDecoder, TransducerJoiner;
  int64_t TrimLeadSamples = 0;  // kept before the first loud sample
  int64_t TrimTailSamples = 0;  // kept after the last loud sample
  int64_t MaxBufferedSamples = 0;
  bool UseGPU = false;

  friend bool operator==(const OfflineSTTConfig&, const OfflineSTTConfig&) = default;
};

// The processor's files in model_dir, threads and trims. "processor-a" (streaming) gets only
// the common values, and the offline recogniser refuses such a configuration.
OfflineSTTConfig offlineSTTConfigForProcessor(const std::string& processor,
                                              const std::string& model_dir,
                                              const std::string& language, bool use_gpu);

// Processor resolved through the aliases; Language normalised ("en" when it does not
// normalise); empty Provider "cpu"; NumThreads at least 1; MaxBufferedSamples below 1 becomes
// 320,000. Running it again changes nothing.
OfflineSTTConfig normalizeOfflineSTTConfig(OfflineSTTConfig config);

}  // namespace ombrel::stt
