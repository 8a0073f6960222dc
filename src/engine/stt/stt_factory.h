// The recogniser factory: a processor ID (or a model folder), a speech language and a GPU
// flag become a ready recogniser: SherpaSTT for the streaming processor, else OfflineSTT.
#pragma once

#include <memory>
#include <string>

#include "base/errors/error.h"
#include "engine/interfaces/speech_input.h"
#include "engine/stt/stt_env.h"

namespace ombrel::stt {

// The processor is the one whose model folder name is the folder's last element; none gives
// `unsupported STT model directory "NAME"`.
base::Result<std::shared_ptr<engine::STTEngine>> NewSTTForModelDir(const std::string& model_dir,
                                                                   const std::string& language,
                                                                   bool use_gpu,
                                                                   EnvLookup env = ProcessEnv());

// Refuses a tag that is no supported language (`unsupported speech language "TAG"`) and a
// language the processor does not recognise ("processor-b does not support French speech
// recognition"). env is read by the streaming recogniser only.
base::Result<std::shared_ptr<engine::STTEngine>> NewSTTForProcessor(
    const std::string& processor, const std::string& model_dir, const std::string& language,
    bool use_gpu, EnvLookup env = ProcessEnv());

}  // namespace ombrel::stt
