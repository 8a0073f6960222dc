#include "engine/stt/stt_factory.h"

#include <filesystem>

#include "base/text/quote.h"
#include "engine/speechlang/speechlang.h"
#include "engine/stt/offline_stt.h"
#include "engine/stt/processor_catalogue.h"
#include "engine/stt/sherpa_stt.h"

namespace ombrel::stt {
namespace {

// The folder's last element, trailing separators ignored.
std::string LastElement(const std::string& dir) {
  std::string s = dir;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  size_t cut = s.find_last_of("/\\");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

}  // namespace

base::Result<std::shared_ptr<engine::STTEngine>> NewSTTForModelDir(const std::string& model_dir,
                                                                   const std::string& language,
                                                                   bool use_gpu, EnvLookup env) {
  std::string processor = ProcessorForModelDirName(model_dir);
  if (processor.empty()) {
    return base::Failf("unsupported STT model directory {}", base::Quote(LastElement(model_dir)));
  }
  return NewSTTForProcessor(processor, model_dir, language, use_gpu, std::move(env));
}

base::Result<std::shared_ptr<engine::STTEngine>> NewSTTForProcessor(
    const std::string& processor, const std::string& model_dir, const std::string& language,
    bool use_gpu, EnvLookup env) {
  const std::string id = ResolveProcessorID(processor);
  const speechlang::Lookup lang = speechlang::Get(language);
  if (!lang.ok) return base::Failf("unsupported speech language {}", base::Quote(language));
  if (!SupportsLanguage(id, lang.language.Code)) {
    return base::Failf("{} does not support {} speech recognition", id, lang.language.Name);
  }
  if (id == kProcessorA) {
    return TRY(NewSherpaSTT(model_dir, use_gpu, std::move(env)));
  }
  return TRY(NewOfflineSherpaSTT(offlineSTTConfigForProcessor(id, model_dir, lang.language.Code, use_gpu)));
}

}  // namespace ombrel::stt
