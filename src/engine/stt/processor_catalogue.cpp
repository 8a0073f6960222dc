#include "engine/stt/processor_catalogue.h"


#include "engine/speechlang/speechlang.h"

namespace ombrel::stt {
namespace {

std::vector<std::string> AllLanguages() {
  std::vector<std::string> codes;
  for (const auto& l : speechlang::SupportedLanguages) codes.push_back(l.Code);
  return codes;
}

// Built on first use, after the language catalogue exists, and never changed.
const std::vector<ProcessorConfig>& Table() {
  static const std::vector<ProcessorConfig> table = [] {
    const std::vector<std::string> en{"en"};
    const std::vector<std::string> all = AllLanguages();
    const std::vector<std::string> nemo{"encoder.int8.onnx", "decoder.int8.onnx",
                                        "joiner.int8.onnx", "tokens.txt"};
    auto whisper = [](const std::string& p) {
      return std::vector<std::string>{p + "-encoder.int8.onnx", p + "-decoder.int8.onnx",
                                      p + "-tokens.txt"};
    };
    return std::vector<ProcessorConfig>{
        {kProcessorA, "sherpa-onnx-streaming-zipformer-en-20M-2023-02-17",
         {"encoder-epoch-99-avg-1.onnx", "decoder-epoch-99-avg-1.onnx",
          "joiner-epoch-99-avg-1.onnx", "tokens.txt"},
         en, true},
        {kProcessorB, "sherpa-onnx-whisper-small.en", whisper("small.en"), en, false},
        {kProcessorC, "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8", nemo, en, false},
        {kProcessorD, "sherpa-onnx-whisper-tiny.en", whisper("tiny.en"), en, false},
        {kProcessorE, "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8", nemo, all, false},
        {kCandidateWhisperTiny, "sherpa-onnx-whisper-tiny", whisper("tiny"), all, false},
        {kCandidateWhisperBase, "sherpa-onnx-whisper-base", whisper("base"), all, false},
    };
  }();
  return table;
}

const ProcessorConfig* Find(std::string_view resolved_id) {
  for (const auto& p : Table()) {
    if (p.ID == resolved_id) return &p;
  }
  return nullptr;
}

}  // namespace

std::string ResolveProcessorID(std::string_view id) {
  if (id == "zipformer-streaming") return kProcessorA;
  if (Find(id)) return std::string(id);
  return kProcessorC;
}

std::string NormalizeProcessorID(std::string_view id) {
  // The candidates are reachable by ID only: a settings value never chooses one.
  std::string resolved = ResolveProcessorID(id);
  if (resolved == kCandidateWhisperTiny || resolved == kCandidateWhisperBase) return kProcessorC;
  return resolved;
}

std::string EffectiveProcessorID(std::string_view id, bool performance_mode) {
  if (performance_mode) return kProcessorA;
  return NormalizeProcessorID(id);
}

std::vector<ProcessorConfig> SupportedProcessors() {
  std::vector<ProcessorConfig> out;
  for (const char* id : {kProcessorA, kProcessorB, kProcessorC, kProcessorD, kProcessorE}) {
    out.push_back(mustProcessorConfig(id));
  }
  return out;
}

std::string DefaultProcessorForLanguage(std::string_view language_tag) {
  return speechlang::NormalizeOrDefault(language_tag) == "en" ? kProcessorC : kProcessorE;
}

bool SupportsLanguage(std::string_view processor_id, std::string_view language_tag) {
  const ProcessorConfig* p = Find(ResolveProcessorID(processor_id));
  return p && speechlang::Supports(p->Languages, language_tag);
}

std::string ProcessorForModelDirName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (size_t sep = path.find_last_of("/\\"); sep != std::string_view::npos) {
    path.remove_prefix(sep + 1);
  }
  if (path.empty()) return {};
  for (const auto& p : Table()) {
    if (p.ModelDirName == path) return p.ID;
  }
  return {};
}

ProcessorConfig mustProcessorConfig(std::string_view processor_id) {
  if (const ProcessorConfig* p = Find(ResolveProcessorID(processor_id))) return *p;
  return *Find(kProcessorC);
}

}  // namespace ombrel::stt
