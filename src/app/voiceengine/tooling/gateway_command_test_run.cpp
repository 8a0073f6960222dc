// The one-time gateway command test as the onboarding's ready-profile test runs it: prepare
// (pin the account and everything about the profile the gateway will see), let the caller
// check, then execute once. An answer is shown only while the account and the profile are
// still the ones the test was prepared for.
#include <nlohmann/json.hpp>
#include <thread>

#include "app/auth/tokens/gateway_tokens.h"
#include "app/auth/service.h"
#include "app/settings/gateway_url.h"
#include "app/voiceengine/gateway/gateway_client_manager.h"
#include "app/voiceengine/profile/gateway_bindings_map.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/barrier.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"
#include "engine/gateway/records/content.h"
#include "engine/gateway/request_context.h"
#include "engine/pipeline/core/profile_normalise.h"
#include "engine/pipeline/response/manual_literal.h"
#include "app/voiceengine/tooling/command_tooling.h"

namespace ombrel::app {
namespace {


constexpr const char* kPreparedAccountChanged =
    "The signed-in account changed while the command test was being prepared. Try the test again.";
constexpr const char* kRunningAccountChanged =
    "The signed-in account changed while the command test was running, so its result was discarded.";
constexpr const char* kProfileChanged =
    "The profile changed while the command test was resolving, so its action preview was hidden.";

// One attempt of the resolve, and a second only when the first ran out of time by itself.
base::Result<gateway::AIResponse> resolveGatewayTestCommand(const base::Context& ctx, gateway::Client& client,
                                                            const gateway::ResolveRequest& request,
                                                            std::chrono::nanoseconds limit) {
  auto attempt = [&] {
    base::CancelableContext c = base::WithTimeout(ctx, limit);
    base::Result<gateway::AIResponse> r = client.ResolveIntent(c.ctx, request);
    c.cancel();
    return r;
  };
  base::Result<gateway::AIResponse> first = attempt();
  if (!first && base::Is(first.error(), base::DeadlineExceeded()) && !ctx.IsDone()) return attempt();
  return first;
}

// What the profile's own manual commands make of the phrase, when one of them answers it.
std::optional<gatewayTestResult> ownCommandAnswer(const std::string& transcript, const Profile& profile) {
  auto [res, closeErr] = resolveManualOnlyForProfile(transcript, profile);
  if (closeErr || !engine::ManualOnlyResultAllowed(res)) return std::nullopt;
  gatewayTestResult r = gatewayTestDefaults();
  r.Matched = true;
  r.Action = res.Action;
  r.ActionType = res.ActionType;
  r.Source = res.Source;
  r.Confidence = res.Confidence;
  r.TTSText = res.TTSText;
  r.Type = "single_action";
  return r;
}

bool knownResponseType(const std::string& t) {
  return t == "noop" || t == "communication" || t == "single_action" || t == "composite_action" ||
         t == "multi_action";
}

}  // namespace

std::string CommandTooling::profileTTSProviderForSnapshot(const std::optional<Profile>& profile) {
  if (!profile) return {};
  const std::string voice(base::TrimUnicodeSpace(profile->VoiceID));
  return ttsProviderForVoiceID(voice.empty() ? "piper-amy-medium" : voice);
}

base::Result<std::pair<base::Sha256Digest, engine::BindingCatalogue>> CommandTooling::gatewayTestProfileAuthority(
    const Profile& profile) {
  engine::BindingCatalogue bindings;
  if (std::optional<engine::BindingCatalogue> all = buildGatewayBindingsMap(shared_.bindingSvc.get(), profile.ID)) {
    bindings = engine::GatewayBindingsForSpeechLocale(*all, shared_.selectedSpeechLocale());
  }
  const ProfileIdentity identity = profileIdentityOf(profile);
  const std::string prompt =
      base::TrimUnicodeSpace(profile.PersonalityID).empty() ? "" : speech_.personalityPrompt(profile.PersonalityID);
  base::Sha256Digest digest = TRY(
      gatewayTestProfileAuthorityDigest(profile, bindings, prompt, profileTTSProviderForSnapshot(profile),
                                        shared_.selectedSpeechLocale(), engineStart_.selectedResponseLocale(profile),
                                        gateway::ContentIdentity(profileResolveContent(&identity, shared_.gameConfigs)),
                                        profileContentUnavailable(&identity, shared_.gameConfigs)));
  return std::pair{digest, std::move(bindings)};
}

bool CommandTooling::gatewayTestProfileAuthorityStillCurrent(const std::string& profileID,
                                                             const base::Sha256Digest& pinned) {
  std::optional<Profile> profile = shared_.findProfileByIDOrActive(profileID);
  if (!profile) return false;
  auto now = gatewayTestProfileAuthority(*profile);
  return now && now->first == pinned;
}

bool CommandTooling::gatewayTestPreparationAuthorityStillCurrent(const std::optional<gatewayTestPreparation>& p) {
  if (!p) return false;
  return gatewayTestProfileAuthorityStillCurrent(p->targetProfile.ID, p->profileAuthorityDigest) &&
         p->accountAuthority.stillCurrent(shared_.cacheAccount.get());
}

std::pair<std::optional<gatewayTestPreparation>, std::optional<gatewayTestResult>> CommandTooling::prepareGatewayTestCommand(
    const std::string& transcriptIn, const std::string& profileID) {
  auto refuse = [](gatewayTestResult r) {
    return std::pair{std::optional<gatewayTestPreparation>{}, std::optional<gatewayTestResult>(std::move(r))};
  };
  const std::string transcript(base::TrimUnicodeSpace(transcriptIn));
  if (transcript.empty()) return refuse(gatewayTestFailure("Say a command before starting the one-time profile test."));
  base::Result<cacheOperationAuthority> pin = captureCacheAccountAuthority(shared_.cacheAccount.get());
  if (!pin) return refuse(gatewayTestFailure("An authenticated account is required for a gateway command test."));
  std::optional<Profile> profile = shared_.findProfileByIDOrActive(profileID);
  if (!profile) return refuse(gatewayTestFailure("No active profile"));
  const std::string wanted(base::TrimUnicodeSpace(profileID));
  if (!profile->Active || (!wanted.empty() && wanted != profile->ID)) {
    gatewayTestResult r = gatewayTestFailure("The selected profile is no longer active.");
    r.PolicyBlocked = "profile_authority_changed";
    r.RecoveryTarget = "profiles";
    return refuse(r);
  }

  // The live command path lets the profile's own commands answer before it asks the gateway,
  // so a profile whose only command is one the player made is tried, not refused.
  if (std::optional<gatewayTestResult> own = ownCommandAnswer(transcript, *profile)) {
    auto authority = gatewayTestProfileAuthority(*profile);
    if (!authority) return refuse(gatewayTestFailure("Could not capture the command test profile authority."));
    gatewayTestPreparation p;
    p.accountAuthority = std::move(*pin);
    p.profileAuthorityDigest = authority->first;
    p.targetProfile = std::move(*profile);
    p.ownCommandAnswer = std::move(own);
    std::optional<gatewayTestPreparation> prepared(std::move(p));
    if (!gatewayTestPreparationAuthorityStillCurrent(prepared)) return refuse(gatewayTestFailure(kPreparedAccountChanged));
    return {std::move(prepared), std::nullopt};
  }

  std::shared_ptr<gateway::Client> client;
  {
    std::lock_guard lk(shared_.mu);
    client = gateway_.currentGatewayClient();
    if (!client && shared_.pipeline) client = shared_.pipeline->GetGateway();
  }
  // The test has its own limit and the account's tokens: the standard client is made afresh.
  if (!client || std::dynamic_pointer_cast<gateway::HTTPClient>(client)) {
    const std::string url = shared_.resolveGatewayURL();
    if (base::Error err = CheckGatewayURL(url)) return refuse(gatewayTestFailure(err.Message()));
    gateway::Config cfg = engineGatewayConfig(url);
    cfg.TimeoutSeconds = 15;
    std::shared_ptr<gateway::TokenProvider> tokens = gateway_.clientSlot().locked([&] {
      if (!shared_.gatewayTokens && shared_.authService)
        shared_.gatewayTokens = std::make_shared<AuthGatewayTokens>(*shared_.authService, *shared_.authService);
      return shared_.gatewayTokens;
    });
    std::shared_ptr<gateway::HTTPClient> http = gateway::NewHTTPClient(cfg, tokens);
    http->SetStreamingPreference("default");
    client = http;
  }
  if (!std::dynamic_pointer_cast<engine::gatewayRequestAccessTokenProvider>(client)) {
    return refuse(gatewayTestFailure(
        "The gateway cannot pin this command test to the current account. Try the live Test Command flow."));
  }
  if (!pin->stillCurrent(shared_.cacheAccount.get())) return refuse(gatewayTestFailure(kPreparedAccountChanged));

  auto authority = gatewayTestProfileAuthority(*profile);
  if (authority && authority->second.empty() && !profile->AllowUnverifiedActions) {
    gatewayTestResult r = gatewayTestFailure(
        "this profile has no executable bindings; review the profile, import bindings, or add a command");
    r.PolicyBlocked = "no_executable_bindings";
    r.RecoveryTarget = "profiles";
    return refuse(r);
  }
  if (!authority) return refuse(gatewayTestFailure("Could not capture the command test profile authority."));

  const ProfileIdentity identity = profileIdentityOf(*profile);
  gatewayTestPreparation p;
  p.request.CommandID = base::NewUUID().value_or("");
  p.request.ProtocolVersion = 1;
  p.request.RequestPurpose = gateway::kRequestPurposeSetupTest;
  p.request.Transcript = transcript;
  p.request.ProfileID = profile->ID;
  p.request.GameID = profileResolveGameID(&identity);
  p.request.GameContent = profileResolveContent(&identity, shared_.gameConfigs);
  p.request.PersonalityID = profile->PersonalityID;
  p.request.PersonalityPrompt =
      base::TrimUnicodeSpace(profile->PersonalityID).empty() ? "" : speech_.personalityPrompt(profile->PersonalityID);
  p.request.SpeechLocale = shared_.selectedSpeechLocale();
  p.request.ResponseLocale = engineStart_.selectedResponseLocale(profile);
  for (const auto& [id, value] : authority->second) p.request.Bindings[id] = value.dump();
  p.request.SequencesEnabled = profile->SequencesEnabled;
  p.request.AllowLongerResponses = profile->AllowLongerResponses;
  p.request.AllowUnverifiedActions = profile->AllowUnverifiedActions;
  p.request.AddressMeAs = profile->AddressMeAs;
  p.request.DryRun = true;
  p.request.TTSProvider = profileTTSProviderForSnapshot(profile);
  p.client = std::move(client);
  p.accountAuthority = std::move(*pin);
  p.bindings = std::move(authority->second);
  p.profileAuthorityDigest = authority->first;
  p.sequenceDraftingEnabled = profile->SequencesEnabled;
  p.targetProfile = std::move(*profile);
  if (p.request.CommandID.empty()) return refuse(gatewayTestFailure(kInconsistentGatewayTestResult));
  std::optional<gatewayTestPreparation> prepared(std::move(p));
  if (!gatewayTestPreparationAuthorityStillCurrent(prepared)) return refuse(gatewayTestFailure(kPreparedAccountChanged));
  return {std::move(prepared), std::nullopt};
}

gatewayTestResult CommandTooling::executeGatewayTestCommand(const std::optional<gatewayTestPreparation>& p) {
  if (p && p->ownCommandAnswer) {
    if (!p->accountAuthority.stillCurrent(shared_.cacheAccount.get())) return gatewayTestFailure(kRunningAccountChanged);
    if (!gatewayTestProfileAuthorityStillCurrent(p->targetProfile.ID, p->profileAuthorityDigest)) {
      return gatewayTestFailure(kProfileChanged);
    }
    return *p->ownCommandAnswer;
  }
  if (!p || !p->client) return gatewayTestFailure(kInconsistentGatewayTestResult);
  base::CancelableContext run = base::WithCancel(base::Context::Background());
  const base::Context ctx = gateway::WithRequestAccessToken(run.ctx, p->accountAuthority.accessToken);
  // The account watch: signing out while the resolve runs aborts it.
  std::thread watch = base::Thread("VoiceEngine", [this, ctx = run.ctx, cancel = run.cancel, pin = p->accountAuthority] {
    while (!ctx.IsDone()) {
      if (!pin.stillCurrent(shared_.cacheAccount.get())) {
        cancel();
        return;
      }
      static_cast<void>(base::SystemClock().Sleep(ctx, gatewayTestAccountPoll_));
    }
  });
  const std::function<void()> endActivity = events_.resolveActivity().beginGatewayTestResolveActivity(run.ctx);
  base::Result<gateway::AIResponse> response =
      resolveGatewayTestCommand(ctx, *p->client, p->request, gatewayTestAttemptLimit_);
  if (endActivity) endActivity();
  run.cancel();
  watch.join();

  if (!p->accountAuthority.stillCurrent(shared_.cacheAccount.get())) return gatewayTestFailure(kRunningAccountChanged);
  if (!response) {
    return gatewayTestFailure(normalizeGatewayErrorMessage("The command test's result is not known", response.error()));
  }
  if (!knownResponseType(response->Type)) return gatewayTestFailure(kInconsistentGatewayTestResult);
  gatewayTestResult result = gatewayTestDefaults();
  result.Type = response->Type;
  result.TTSText = response->TTSText;
  applyGatewayTestResponse(result, p->bindings, *response, p->sequenceDraftingEnabled);
  if (base::TrimUnicodeSpace(response->CommandID) != p->request.CommandID) {
    return gatewayTestFailure(kInconsistentGatewayTestResult);
  }
  const bool profileCurrent = gatewayTestProfileAuthorityStillCurrent(p->targetProfile.ID, p->profileAuthorityDigest);
  if (!p->accountAuthority.stillCurrent(shared_.cacheAccount.get())) return gatewayTestFailure(kRunningAccountChanged);
  if (!profileCurrent) return gatewayTestFailure(kProfileChanged);
  return result;
}

}  // namespace ombrel::app
