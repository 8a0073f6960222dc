#include "engine/stt/offline_stt_config.h"

#include <filesystem>
#include <string_view>

#include "engine/speechlang/speechlang.h"
#include "engine/stt/processor_catalogue.h"

namespace ombrel::stt {
namespace {

struct ProcessorFiles {
  std::string_view id;
  int64_t threads;
  std::string_view model_type;
  std::string_view tokens;
  bool whisper;  // else transducer
  std::string_view encoder, decoder, joiner;
  int64_t trim_lead, trim_tail;
};

// 1920 samples are 120 ms, 3840 are 240 ms. Whisper starts at the first loud sample and keeps
// 120 ms after the last; the multilingual transducer keeps 120 ms before and 240 ms after.
constexpr ProcessorFiles kProcessors[] = {
    {"processor-b", 2, "", "small.en-tokens.txt", true, "small.en-encoder.int8.onnx",
     "small.en-decoder.int8.onnx", "", 0, 1920},
    {"processor-c", 2, "nemo_transducer", "tokens.txt", false, "encoder.int8.onnx",
     "decoder.int8.onnx", "joiner.int8.onnx", 0, 0},
    {"processor-d", 1, "", "tiny.en-tokens.txt", true, "tiny.en-encoder.int8.onnx",
     "tiny.en-decoder.int8.onnx", "", 0, 1920},
    {"processor-e", 2, "nemo_transducer", "tokens.txt", false, "encoder.int8.onnx",
     "decoder.int8.onnx", "joiner.int8.onnx", 1920, 3840},
    {"candidate-whisper-tiny", 1, "", "tiny-tokens.txt", true, "tiny-encoder.int8.onnx",
     "tiny-decoder.int8.onnx", "", 0, 1920},
    {"candidate-whisper-base", 2, "", "base-tokens.txt", true, "base-encoder.int8.onnx",
     "base-decoder.int8.onnx", "", 0, 1920},
};

std::string Join(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

OfflineSTTConfig normalizeOfflineSTTConfig(OfflineSTTConfig c) {
  c.Processor = ResolveProcessorID(c.Processor);
  auto [code, ok] = speechlang::Normalize(c.Language);
  c.Language = ok ? code : "en";
  if (c.Provider.empty()) c.Provider = "cpu";
  if (c.NumThreads < 1) c.NumThreads = 1;
  if (c.MaxBufferedSamples < 1) c.MaxBufferedSamples = kDefaultMaxBufferedSamples;
  return c;
}

OfflineSTTConfig offlineSTTConfigForProcessor(const std::string& processor,
                                              const std::string& model_dir,
                                              const std::string& language, bool use_gpu) {
  OfflineSTTConfig c;
  c.Processor = processor;
  c.Language = language;
  c.ModelDir = model_dir;
  c.Provider = use_gpu ? "cuda" : "cpu";
  c.UseGPU = use_gpu;
  c.NumThreads = 1;
  c.MaxBufferedSamples = kDefaultMaxBufferedSamples;
  c = normalizeOfflineSTTConfig(std::move(c));
  for (const ProcessorFiles& p : kProcessors) {
    if (p.id != c.Processor) continue;
    c.NumThreads = p.threads;
    c.ModelType = p.model_type;
    c.Tokens = Join(model_dir, p.tokens);
    if (p.whisper) {
      c.WhisperEncoder = Join(model_dir, p.encoder);
      c.WhisperDecoder = Join(model_dir, p.decoder);
    } else {
      c.TransducerEncoder = Join(model_dir, p.encoder);
      c.TransducerDecoder = Join(model_dir, p.decoder);
      c.TransducerJoiner = Join(model_dir, p.joiner);
    }
    c.TrimLeadSamples = p.trim_lead;
    c.TrimTailSamples = p.trim_tail;
  }
  return c;
}

}  // namespace ombrel::stt
