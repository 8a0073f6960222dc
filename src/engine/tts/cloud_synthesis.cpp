#include "engine/tts/cloud_synthesis.h"

namespace ombrel::tts {

SynthesizeFn GatewaySynthesizeFn(std::shared_ptr<gateway::Client> client,
                                 std::string response_locale) {
  return [client = std::move(client), locale = std::move(response_locale)](
             const base::Context& ctx, const std::string& text,
             const std::string& voice_id) -> base::Result<CloudAudio> {
    if (!client) return base::Failf("gateway client not initialized");
    gateway::TTSGenerateRequest req;
    req.Text = text;
    req.VoiceID = voice_id;
    req.ResponseLocale = locale;
    gateway::TTSAudioResponse reply = TRY(client->GenerateTTSAudio(ctx, req));
    return CloudAudio{std::move(reply.Audio), reply.SampleRate};
  };
}

}  // namespace ombrel::tts
