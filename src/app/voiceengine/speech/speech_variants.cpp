// The background speech-variant fetch handed to the variant refresher, and the purge of the
// starter generator's entries from a profile's learned cache. The fetch refuses to ask, and to
// hand back an answer, unless the account, the active profile, its personality, the voice and
// the gateway's output policy are still those the phrase was spoken under.
#include "app/commands/cache_authority.h"
#include "app/commands/command_account.h"
#include "app/tooling/starter_generation.h"
#include "app/voiceengine/profile/game_identity.h"
#include "app/voiceengine/profile/profile_record_identity.h"
#include "app/voiceengine/profile/gateway_bindings_map.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/text/unicode.h"
#include "engine/gateway/http_client.h"
#include "engine/gateway/request_context.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/speechlang/speechlang.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

bool signedIn(engineAccount& account) {
  const AuthState state = account.GetAuthState();
  return base::TrimLower(state.Status) == kAuthStatusAuthenticated &&
         !base::TrimUnicodeSpace(state.UserID).empty() && !base::TrimUnicodeSpace(account.AccessToken()).empty();
}

bool stillSignedInAs(engineAccount& account, const authSessionOrigin& origin) {
  return signedIn(account) && account.sessionOriginMatches(origin);
}

bool isGeneratedCacheSource(std::string_view source) { return base::TrimUnicodeSpace(source) == "starter_generated"; }

// Drops the starter generator's entries (keeping the order of the others) and its record;
// whether anything went.
bool removeGeneratedEntries(resolver::CacheFile& file) {
  const size_t before = file.Entries.size();
  std::erase_if(file.Entries, [](const resolver::CacheEntry& e) { return isGeneratedCacheSource(e.Source); });
  bool removed = file.Entries.size() != before;
  if (file.StarterGeneration) {
    file.StarterGeneration.reset();
    removed = true;
  }
  return removed;
}

}  // namespace

base::Result<tts::VariantRefreshResult> ServiceSpeech::fetchBackgroundTTSVariants(
    const base::Context& ctx, std::shared_ptr<gateway::Client> client, const std::string& rawPhrase,
    const std::string& rawVoiceID, const std::string& rawPersonalityID, const std::string& localeTag) {
  if (ctx.IsDone()) return base::Fail(ctx.Err());
  auto* http = dynamic_cast<gateway::HTTPClient*>(client.get());
  if (!http) return base::Failf("gateway not initialized");
  std::shared_ptr<engineAccount> account = backgroundAccount();
  if (!account || !signedIn(*account)) {
    return base::Failf("background TTS variants require an authenticated account");
  }
  const authSessionOrigin origin = account->currentSessionOrigin();
  if (base::TrimUnicodeSpace(origin.token).empty() || !account->sessionOriginMatches(origin)) {
    return base::Failf("authenticated session changed");
  }
  std::optional<Profile> profile = fillerProfile("");
  if (!profile) return base::Failf("no active profile");
  const std::string phrase = std::string(base::TrimUnicodeSpace(rawPhrase)),
                    voiceID = std::string(base::TrimUnicodeSpace(rawVoiceID)),
                    personalityID = std::string(base::TrimUnicodeSpace(rawPersonalityID));
  if (phrase.empty() || voiceID.empty() || personalityID.empty()) {
    return base::Failf("incomplete background TTS variant identity");
  }
  if (std::string(base::TrimUnicodeSpace(profile->PersonalityID)) != personalityID) {
    return base::Failf("cached TTS personality is no longer active");
  }
  if (!tts::GetVoice(voiceID)) return base::Failf("TTS voice {:?} is no longer available", voiceID);
  const ProfileIdentity identity = profileRecordIdentity(*profile);
  const std::string prompt = personalityPrompt(personalityID);
  const std::string gameID = profileResolveGameID(&identity);
  const std::string provider = ttsProviderForVoiceID(voiceID);
  if (prompt.empty() || gameID.empty() || provider.empty()) {
    return base::Failf("incomplete background TTS variant context");
  }
  const std::string locale = speechlang::Locale(localeTag);
  if (!stillSignedInAs(*account, origin)) return base::Failf("background TTS variant authority changed");

  std::shared_ptr<engine::Pipeline> running = shared_.currentPublishedPipeline();
  const gateway::ResolvePolicySnapshot first =
      running ? running->CurrentResolvePolicySnapshot() : gateway::ResolvePolicySnapshot{};
  if (first.OutputPolicyID.empty() || first.GameID != gameID || first.ResponseLocale != locale) {
    return base::Failf("background TTS output policy unavailable");
  }

  gateway::TTSVariantsRequest req;
  req.Phrase = phrase;
  req.GameID = gameID;
  req.GameContent = profileResolveContent(&identity, gameConfigLookup);
  if (auto bindings = contentPolicyBindings(&identity, shared_.selectedSpeechLocale(), gameConfigLookup,
                                            shared_.bindingSvc.get(), running.get())) {
    req.Bindings = std::move(*bindings);
  }
  req.GameName = std::string(base::TrimUnicodeSpace(profile->Game));
  req.PersonalityID = personalityID;
  req.PersonalityPrompt = prompt;
  req.ResponseLocale = locale;
  req.GenericText = phrase;
  req.ResponseContext.ActionSummary = phrase;
  req.ResponseContext.GameName = std::string(base::TrimUnicodeSpace(profile->Game));
  req.ExistingVariants = {phrase};
  req.TargetCount = 4;
  req.TTSProvider = provider;
  req.OutputPolicyID = first.OutputPolicyID;
  req.AllowLongerResponses = profile->AllowLongerResponses;

  auto [outputContextID, check] = running->CaptureOutputVariantAuthority(profile->ID, req);
  if (outputContextID.empty() || !check) return base::Failf("background TTS profile configuration changed");

  // The request carries the account's bearer for gateway requests: the API token when known.
  base::Result<gateway::TTSVariantsResponse> resp =
      http->GenerateTTSVariants(gateway::WithRequestAccessToken(ctx, account->AccessToken()), req);
  if (!resp) return base::Fail(resp.error());

  const gateway::ResolvePolicySnapshot second = running->CurrentResolvePolicySnapshot();
  const std::string producer(base::TrimUnicodeSpace(resp->ProducerPolicyID));
  if (resp->OutputPolicyID != first.OutputPolicyID || second.OutputPolicyID != first.OutputPolicyID ||
      !starterProducerAllowed(producer, first.OutputProducerPolicyIDs) ||
      !starterProducerAllowed(producer, second.OutputProducerPolicyIDs)) {
    return base::Failf("background TTS output policy changed");
  }
  if (ctx.IsDone()) return base::Fail(ctx.Err());
  std::optional<Profile> now = fillerProfile("");
  if (!stillSignedInAs(*account, origin) || !now || now->ID != profile->ID ||
      std::string(base::TrimUnicodeSpace(now->PersonalityID)) != personalityID) {
    return base::Failf("background TTS variant authority changed");
  }
  tts::VariantRefreshResult result;
  result.Response = std::move(*resp);
  result.OutputContextID = std::move(outputContextID);
  result.WithCurrentAuthority = std::move(check);
  return result;
}

std::shared_ptr<CommandAccount> ServiceSpeech::purgeAccount() {
  if (shared_.cacheAccount) return shared_.cacheAccount;
  if (shared_.authService) return NewAuthServiceCommandAccount(*shared_.authService);
  return nullptr;
}

base::Error VoiceEngineService::PurgeGeneratedCache(const std::string& rawProfileID) {
  return speech_.purgeGeneratedCache(rawProfileID);
}

base::Error ServiceSpeech::purgeGeneratedCache(const std::string& rawProfileID) {
  const std::string profileID(base::TrimUnicodeSpace(rawProfileID));
  if (profileID.empty()) return base::Error::New("profile id required");
  std::shared_ptr<CommandAccount> account = purgeAccount();
  base::Result<cacheOperationAuthority> authority = captureCacheOperationAuthority(account.get(), profileID);
  if (!authority) return authority.error();

  bool removed = false;
  {
    std::lock_guard lk(shared_.mu);
    TRY(authority->mutateIfCurrent(account.get(), [&]() -> base::Error {
      auto fast = std::dynamic_pointer_cast<resolver::FastTrackResolver>(shared_.resolver);
      const bool resolverWrites = fast && fast->CacheWrites();
      if (!generatedCacheStore && !resolverWrites) return {};
      if (resolverWrites) {
        resolver::FastTrackResolver::MutateCacheResult r =
            fast->MutateCache(authority->scope, [&](resolver::CacheFile& file) -> base::Error {
              removed = removeGeneratedEntries(file) || removed;
              return {};
            });
        return r.err;
      }
      resolver::CacheFile file = TRY(generatedCacheStore->Load(authority->scope));
      if (!removeGeneratedEntries(file)) return {};
      TRY(generatedCacheStore->Save(authority->scope, file));
      removed = true;
      if (fast) fast->ReplaceLoadedCache(authority->scope, file);
      return {};
    }));
  }
  if (!removed) return {};
  if (shared_.productAnalytics) shared_.productAnalytics->RecordStarterCacheLifecycle("purged");
  if (shared_.profileService) {
    if (std::shared_ptr<engine::Pipeline> running = shared_.currentPublishedPipeline()) {
      running->DisarmGuidedCommand("unknown_authority");
    }
  }
  return {};
}

}  // namespace ombrel::app
