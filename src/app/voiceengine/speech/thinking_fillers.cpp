// Thinking fillers generated for the personality of a profile: taken from the cache file when it
// holds enough good phrases, else asked of the gateway, and installed in the pipeline only
// while the profile, its game, its personality, the prompt and the response locale are still
// the ones the prefetch started with.
#include <nlohmann/json.hpp>

#include "app/settings/normalize.h"
#include "app/voiceengine/gateway/gateway_client_manager.h"
#include "app/voiceengine/profile/game_identity.h"
#include "app/voiceengine/profile/profile_record_identity.h"
#include "app/voiceengine/speech/personality_prompts.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/formats/bounded_json.h"
#include "base/http/http_client.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "base/http/url.h"
#include "engine/waiting/waiting.h"

namespace ombrel::app {

std::optional<Profile> ServiceSpeech::fillerProfile(const std::string& id) {
  return profileRecordByIDOrActive ? profileRecordByIDOrActive(id) : shared_.findProfileWithoutCommandsByIDOrActive(id);
}
namespace {

constexpr std::chrono::seconds kFillerRequestTimeout{15};

// The request's URL carries the personality prompt in its query, which must stay out of logs:
// a transport error names the URL, so every occurrence of it (and of the prompt) is cut.
std::string redacted(std::string text, const std::string& url, const std::string& safeURL,
                     const std::string& prompt) {
  auto replaceAll = [&text](const std::string& what, std::string_view with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
      text.replace(at, what.size(), with);
    }
  };
  replaceAll(url, safeURL);
  replaceAll(base::QueryEscape(prompt), "[prompt]");
  replaceAll(prompt, "[prompt]");
  return text;
}

std::vector<std::string> stringsOf(const nlohmann::json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& item : v) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

thinkingFillerCache& ServiceSpeech::getThinkingFillerCache() {
  std::call_once(fillerCacheOnce_, [this] {
    fillerCache_ = std::make_unique<thinkingFillerCache>(shared_.configDir() / "thinking_fillers.json");
    fillerCache_->load();
  });
  return *fillerCache_;
}

std::shared_ptr<engineAccount> ServiceSpeech::backgroundAccount() {
  if (engineAccountOverride) return engineAccountOverride;
  if (shared_.authService) return NewAuthServiceEngineAccount(*shared_.authService);
  return nullptr;
}

std::string ServiceSpeech::personalityPrompt(const std::string& personalityID) {
  if (personalityPromptLookup) return personalityPromptLookup(personalityID);
  return getPersonalityPrompt(shared_.personalityService.get(), {}, personalityID);
}

std::string ServiceSpeech::fillerResponseLocale(const std::string& profileID) {
  const Settings settings = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};
  std::optional<Profile> profile =
      fillerProfile(profileID);
  if (!profile) return globalResponseLocale(settings);
  return effectiveResponseLocale(std::string_view(profile->ResponseLanguage), settings);
}

bool ServiceSpeech::thinkingFillerProfileStillCurrentLocked(const std::string& profileID, const std::string& gameID,
                                                            const std::string& personalityID,
                                                            const std::string& promptHash, const std::string& locale) {
  if (!shared_.pipeline) return false;
  if (thinkingFillerPromptHash(personalityPrompt(personalityID)) != promptHash) return false;
  if (fillerResponseLocale(profileID) != locale) return false;
  const std::string id(base::TrimUnicodeSpace(profileID));
  if (id.empty()) return true;
  if (std::string(base::TrimUnicodeSpace(shared_.pipeline->GetState().ActiveProfileID)) != id) return false;
  std::optional<Profile> profile = fillerProfile(id);
  if (!profile || profile->ID != id) return false;
  const ProfileIdentity identity = profileRecordIdentity(*profile);
  if (profileResolveGameID(&identity) != gameID) return false;
  return std::string(base::TrimUnicodeSpace(profile->PersonalityID)) == personalityID;
}

bool ServiceSpeech::fillerAllowsDynamicLocked(const std::string& profileID, const std::string& gameID,
                                              const std::string& personalityID, const std::string& promptHash,
                                              const std::string& locale) {
  if (base::TrimUnicodeSpace(locale).empty()) return false;
  if (!thinkingFillerProfileStillCurrentLocked(profileID, gameID, personalityID, promptHash, locale)) {
    return false;
  }
  const std::string id(base::TrimUnicodeSpace(profileID));
  if (id.empty()) return true;
  std::optional<Profile> profile = fillerProfile(id);
  return profile && profile->DynamicWaitingResponses;
}

bool ServiceSpeech::thinkingFillerProfileAllowsDynamic(const std::string& profileID, const std::string& gameID,
                                                       const std::string& personalityID, const std::string& promptHash,
                                                       const std::string& locale) {
  std::lock_guard lk(shared_.mu);
  return fillerAllowsDynamicLocked(profileID, gameID, personalityID, promptHash, locale);
}

bool ServiceSpeech::setGeneratedThinkingFillersIfCurrent(const std::string& profileID, const std::string& gameID,
                                                         const std::string& personalityID,
                                                         const std::string& promptHash, const std::string& locale,
                                                         const std::vector<std::string>& phrases) {
  std::lock_guard lk(shared_.mu);
  if (!fillerAllowsDynamicLocked(profileID, gameID, personalityID, promptHash, locale)) return false;
  const std::vector<std::string> usable = waiting::NormaliseForPersonality(personalityID, phrases);
  if (usable.size() < kMinThinkingFillerPhrases) return false;
  shared_.pipeline->SetThinkingFillers(gameID, personalityID, usable);
  return true;
}

bool ServiceSpeech::prefetchThinkingFillerForProfile(const std::string& profileID, const std::string& gameID,
                                                     const std::string& personalityID) {
  if (gameID.empty()) return false;
  const std::string prompt = personalityPrompt(personalityID);
  const std::string promptHash = thinkingFillerPromptHash(prompt);
  const std::string locale = fillerResponseLocale(profileID);
  if (!thinkingFillerProfileAllowsDynamic(profileID, gameID, personalityID, promptHash, locale)) return false;

  thinkingFillerCache& cache = getThinkingFillerCache();
  const std::string key = thinkingFillerCacheKey(personalityID, promptHash, locale);
  const std::vector<std::string> cached = waiting::NormaliseForPersonality(personalityID, cache.get(key));
  if (cached.size() >= kMinThinkingFillerPhrases && !isLegacyGenericThinkingFillerValues(cached)) {
    return setGeneratedThinkingFillersIfCurrent(profileID, gameID, personalityID, promptHash, locale, cached);
  }

  std::shared_ptr<engineAccount> account = backgroundAccount();
  if (!account) return false;
  const std::string token(base::TrimUnicodeSpace(account->AccessToken()));
  if (token.empty()) return false;

  // The gateway takes the prompt in the query (its protocol); the URL is never logged.
  std::vector<base::QueryPair> query;
  if (!personalityID.empty()) query.emplace_back("personality_id", personalityID);
  if (!prompt.empty()) {
    query.emplace_back("personality_prompt", prompt);
    query.emplace_back("personality_prompt_hash", promptHash);
  }
  query.emplace_back("speech_locale", locale);
  const std::string endpoint = shared_.resolveGatewayURL() + "/generate-thinking-tts";
  base::HttpRequest req;
  req.method = "GET";
  req.url = endpoint + "?" + base::EncodeQuery(query);
  req.bearer_token = token;
  req.AddHeader("User-Agent", std::string(base::kOmbrelUserAgent));
  req.AddHeader(std::string(base::kAppVersionHeader), appVersionHeaderValue());
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kFillerRequestTimeout);
  std::shared_ptr<base::HttpDoer> http = fillerHTTP;
  if (!http) http = std::make_shared<base::HttpClient>();
  base::Result<base::HttpResponse> resp = http->Do(base::Context::Background(), req);
  if (!resp) {
    base::Outf("[ThinkingFiller] fetch error: {}\n", redacted(resp.error().Message(), req.url, endpoint, prompt));
    return false;
  }
  if (resp->status < 200 || resp->status > 299) {
    base::Outf("[ThinkingFiller] fetch status: {}\n", resp->status);
    return false;
  }
  nlohmann::json body = base::ParseJson(resp->body);
  if (body.is_discarded() || !body.is_object()) return false;

  std::vector<std::string> phrases = waiting::NormaliseForPersonality(personalityID, stringsOf(body.value("tts_texts", nlohmann::json())));
  const nlohmann::json first = body.value("tts_text", nlohmann::json());
  if (first.is_string() && !first.get<std::string>().empty()) {
    phrases.insert(phrases.begin(), first.get<std::string>());
    phrases = waiting::NormaliseForPersonality(personalityID, phrases);
  }
  if (waiting::Normalise(phrases).size() < kMinThinkingFillerPhrases) return false;
  static_cast<void>(cache.set(key, phrases));  // a failed write is logged; the phrases still serve
  return setGeneratedThinkingFillersIfCurrent(profileID, gameID, personalityID, promptHash, locale, phrases);
}

}  // namespace ombrel::app
