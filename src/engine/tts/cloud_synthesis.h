// The cloud voices' synthesis over the AI gateway's speech generation ("/tts/generate"): the
// text, the voice and the response locale go up; the reply's base64 audio and sample rate come
// back. The voice engine service adds its policy checks around this.
#pragma once

#include <memory>
#include <string>

#include "engine/gateway/client.h"
#include "engine/tts/openrouter_engine.h"

namespace ombrel::tts {

SynthesizeFn GatewaySynthesizeFn(std::shared_ptr<gateway::Client> client,
                                 std::string response_locale);

}  // namespace ombrel::tts
