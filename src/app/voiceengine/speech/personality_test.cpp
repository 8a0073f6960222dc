// Personality tests: the gateway's "/test" says what a personality would answer to a sample
// command, and the preview engine speaks the answer. A test is one preview request (Part of
// the preview generation), so a test and a voice preview supersede each other; a superseded
// test ends without a word or an event.
#include "app/auth/tokens/gateway_tokens.h"

#include <nlohmann/json.hpp>

#include "app/auth/service.h"
#include "app/personalities/personality_service.h"
#include "app/voiceengine/gateway/gateway_client_manager.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "engine/gateway/gateway_error.h"
#include "engine/gateway/http_client.h"
#include "engine/gateway/request_context.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {


}  // namespace

std::string ServiceSpeech::resolveVoiceIDForPersonalityTest(const std::string& voiceID) {
  if (!base::TrimUnicodeSpace(voiceID).empty()) return voiceID;
  if (auto active = shared_.findProfileByIDOrActive(""); active && !base::TrimUnicodeSpace(active->VoiceID).empty()) {
    return std::string(base::TrimUnicodeSpace(active->VoiceID));
  }
  return tts::kDefaultVoiceID;
}

std::string ServiceSpeech::resolveFallbackPersonalityPrompt(const std::string& personalityID,
                                                            const std::string& gameID) {
  if (shared_.personalityService) {
    for (const Personality& p : shared_.personalityService->GetPersonalities()) {
      if (p.ID == personalityID) return std::string(base::TrimUnicodeSpace(p.Prompt));
    }
  }
  if (!gameID.empty() && gamePersonality) {
    if (auto g = gamePersonality(gameID, personalityID))
      return std::string(base::TrimUnicodeSpace(g->Prompt));
  }
  return "";
}

std::string ServiceSpeech::personalityTestAccessToken() {
  if (shared_.gatewayTokens) return std::string(base::TrimUnicodeSpace(shared_.gatewayTokens->AccessToken()));
  if (!shared_.authService) return "";
  AuthGatewayTokens tokens(*shared_.authService, *shared_.authService);
  return std::string(base::TrimUnicodeSpace(tokens.AccessToken()));
}

base::Result<gateway::TestResponse> ServiceSpeech::fetchPersonalityTTSText(const base::Context& ctx,
                                                                           const gateway::TestRequest& req) {
  auto reply = [&]() -> base::Result<gateway::TestResponse> {
    if (personalityTestGateway) return personalityTestGateway(ctx, req);
    gateway::Config cfg;
    cfg.BaseURL = shared_.resolveGatewayURL();
    cfg.TimeoutSeconds = 15;
    cfg.AppVersion = appVersionHeaderValue();
    std::shared_ptr<gateway::TokenProvider> tokens = shared_.gatewayTokens;
    if (!tokens && shared_.authService)
      tokens = std::make_shared<AuthGatewayTokens>(*shared_.authService, *shared_.authService);
    std::shared_ptr<gateway::HTTPClient> client = gateway::NewHTTPClient(cfg, tokens);
    client->SetStreamingPreference("default");
    return client->TestPersonality(ctx, req);
  }();
  if (!reply) return base::Fail(base::Wrap(reply.error(), "personality preview gateway request failed"));
  return reply;
}

base::Error ServiceSpeech::testPersonality(std::optional<uint64_t> session, const std::string& personalityID,
                                           const std::optional<std::string>& draftPrompt, const std::string& text,
                                           const std::string& voiceIDArg, const std::string& gameIDArg,
                                           const std::string& gameNameArg, bool allowLonger,
                                           const std::string& inputTypeArg, const std::string& responseLanguage) {
  auto fail = [this](const std::string& message) {
    events_.emitEvent("ombrel:error", {{"source", "personality-test"}, {"message", message}});
  };
  try {
    const std::string voiceID = resolveVoiceIDForPersonalityTest(voiceIDArg);
    const std::string inputType = inputTypeArg == "command" ? "command" : "action";
    std::string activeGameID, activeGameName;
    if (auto active = shared_.findProfileByIDOrActive("")) {
      activeGameID = active->GameID;
      activeGameName = active->Game;
    }
    std::string gameID = std::string(base::TrimUnicodeSpace(gameIDArg)),
                gameName = std::string(base::TrimUnicodeSpace(gameNameArg));
    if (gameID.empty() && gameName.empty()) {
      gameID = activeGameID;
      gameName = activeGameName;
    } else if (!gameID.empty() && gameName.empty() &&
               gameID == std::string(base::TrimUnicodeSpace(activeGameID))) {
      gameName = activeGameName;
    }
    const std::string prompt = draftPrompt ? *draftPrompt : resolveFallbackPersonalityPrompt(personalityID, gameID);
    const std::string responseLocale = TRY(responseLocaleForPreview(responseLanguage));

    previewRequestTicket ticket = beginPreviewRequestWithSession(session);
    if (!ticket.allowed) return {};
    base::Context ctx = gateway::WithRequestAccessToken(ticket.ctx, personalityTestAccessToken());
    ctx = withPreviewSpeechLocale(ctx, shared_.selectedSpeechLocale());
    ctx = withPreviewResponseLocale(ctx, responseLocale);

    gateway::TestRequest req;
    req.Action = text;
    req.InputType = inputType;
    req.PersonalityID = personalityID;
    req.PersonalityPrompt = prompt;
    req.GameID = gameID;
    req.GameName = gameName;
    req.VoiceID = voiceID;
    req.SpeechLocale = previewSpeechLocaleFromContext(&ctx, shared_.selectedSpeechLocale());
    req.ResponseLocale = previewResponseLocaleFromContext(&ctx, engineStart_.selectedGlobalResponseLocale());
    req.AllowLongerResponses = allowLonger;
    if (auto voice = tts::GetVoice(voiceID);
        voice && (voice->Engine == "sapi" || voice->Engine == "piper" || voice->Engine == "openrouter")) {
      req.TTSProvider = voice->Engine;
    }

    auto answer = fetchPersonalityTTSText(ctx, req);
    auto superseded = [&](const base::Error& err) {
      return !isCurrentPreviewRequest(ticket.request) || base::Is(err, base::ContextCanceled());
    };
    if (!answer) {
      if (superseded(answer.error())) return {};
      if (!isGatewayUnauthorizedError(answer.error())) {
        base::Outf("TestPersonality: gateway error: {}\n", answer.error().Message());
      }
      fail(normalizeGatewayErrorMessage("AI gateway error", answer.error()));
      return {};
    }
    if (!isCurrentPreviewRequest(ticket.request)) return {};
    if (base::TrimUnicodeSpace(answer->TTSText).empty()) {
      fail("AI gateway returned an empty personality preview");
      return {};
    }
    auto engine = getPersonalityPreviewEngineForRequest(ticket.ctx, ticket.request, voiceID, answer->PreviewToken);
    if (!engine) {
      if (superseded(engine.error())) return {};
      base::Outf("TestPersonality: preview engine: {}\n", engine.error().Message());
      fail("TTS engine error: " + engine.error().Message());
      return {};
    }
    if (!isCurrentPreviewRequest(ticket.request)) return {};
    applyPreviewEngineSettings(**engine);
    base::Error err = speakPreviewRequest(ticket.ctx, ticket.request, *engine, answer->TTSText, voiceID, responseLocale);
    if (err && !superseded(err)) {
      base::Outf("TestPersonality: speak: {}\n", err.Message());
      fail("Test TTS playback failed: " + err.Message());
    }
    return {};
  } catch (const std::exception& e) {
    base::Outf("TestPersonality panic: {}\n", e.what());
    fail(std::string("Personality test failed: ") + e.what());
  } catch (...) {
    base::Outf("TestPersonality panic: unknown fault\n");
    fail("Personality test failed: unknown fault");
  }
  return {};
}

base::Error VoiceEngineService::TestPersonality(const std::string& personalityID, const std::string& text,
                                                const std::string& voiceID, const std::string& gameID,
                                                const std::string& gameName, bool allowLonger,
                                                const std::string& inputType) {
  return speech_.testPersonality(std::nullopt, personalityID, std::nullopt, text, voiceID, gameID, gameName,
                                 allowLonger, inputType, "");
}

base::Error VoiceEngineService::TestPersonalitySession(uint64_t session, const std::string& personalityID,
                                                       const std::string& text, const std::string& voiceID,
                                                       const std::string& gameID, const std::string& gameName,
                                                       bool allowLonger, const std::string& inputType,
                                                       const std::string& responseLanguage) {
  return speech_.testPersonality(session, personalityID, std::nullopt, text, voiceID, gameID, gameName, allowLonger,
                                 inputType, responseLanguage);
}

base::Error VoiceEngineService::TestPersonalityDraft(const std::string& prompt, const std::string& text,
                                                     const std::string& voiceID, const std::string& gameID,
                                                     const std::string& gameName, bool allowLonger,
                                                     const std::string& inputType) {
  return speech_.testPersonalityDraft(std::nullopt, prompt, text, voiceID, gameID, gameName, allowLonger, inputType,
                                      "");
}

base::Error VoiceEngineService::TestPersonalityDraftSession(uint64_t session, const std::string& prompt,
                                                            const std::string& text, const std::string& voiceID,
                                                            const std::string& gameID, const std::string& gameName,
                                                            bool allowLonger, const std::string& inputType,
                                                            const std::string& responseLanguage) {
  return speech_.testPersonalityDraft(session, prompt, text, voiceID, gameID, gameName, allowLonger, inputType,
                                      responseLanguage);
}

base::Error ServiceSpeech::testPersonalityDraft(std::optional<uint64_t> session, const std::string& prompt,
                                                const std::string& text, const std::string& voiceID,
                                                const std::string& gameID, const std::string& gameName,
                                                bool allowLonger, const std::string& inputType,
                                                const std::string& responseLanguage) {
  const std::string custom(base::TrimUnicodeSpace(prompt));
  if (custom.empty()) return base::Error::New("custom personality prompt is required");
  return testPersonality(session, "", custom, text, voiceID, gameID, gameName, allowLonger, inputType,
                         responseLanguage);
}

}  // namespace ombrel::app
