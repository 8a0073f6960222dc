// The gateway dry run of a test phrase: the request built from the pipeline's profile, the
// shared gateway-resolve slot, the authority checks before and after the call, and the two
// 15 s attempts.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "base/crypto/uuid.h"
#include "engine/interfaces/capabilities.h"
#include "engine/gateway/request_context.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/response/dry_run_payload.h"

namespace ombrel::engine {
namespace {

constexpr const char* kRequestPurposeProfileTest = "profile_test";

}  // namespace

const base::Error& ErrNoExecutableBindings() {
  static const base::Error err = base::Error::New(
      "this profile has no executable bindings; review the profile, import bindings, or add a "
      "command");
  return err;
}

const base::Error& ErrGatewayTestAuthorityChanged() {
  static const base::Error err = base::Error::New("gateway test authority changed; try again");
  return err;
}

const base::Error& ErrGatewayTestTimedOut() {
  static const base::Error err = base::Error::New("gateway test timed out after 15s; try again");
  return err;
}

base::Result<gatewayDryRunSettings> ResolutionStage::gatewayDryRunSettingsFor(
    const std::string& transcriptIn, const std::string& profileIDIn) {
  const std::string transcript = base::TrimmedUnicode(transcriptIn);
  const std::string profileID = base::TrimmedUnicode(profileIDIn);
  if (transcript.empty() || profileID.empty()) {
    return base::Fail(base::Error::New("transcript and profile_id required"));
  }
  gatewayDryRunSettings s;
  s.authority = captureGatewayResolveAuthorityWithToken(true);
  s.authority.profileScoped = true;
  gateway::ResolveRequest& q = s.request;
  q.CommandID = base::NewUUID().value_or("");
  q.ProtocolVersion = 1;
  q.RequestPurpose = kRequestPurposeProfileTest;
  q.DryRun = true;
  q.Transcript = transcript;
  q.ProfileID = profileID;
  {
    std::shared_lock lk(locks_.mu);
    s.client = components_.gateway;
    resolverRequestSnapshot snap =
        buildResolverRequestSnapshot(profile_.bindings, profile_.alwaysConfirmActions);
    q.Bindings = std::move(snap.bindings);
    q.ResolutionFacts = std::move(snap.facts);
    q.GameID = profile_.gameID;
    q.GameContent = gateway::CloneContent(profile_.gameContent ? &*profile_.gameContent : nullptr);
    q.PersonalityID = profile_.personalityID;
    q.PersonalityPrompt = profile_.personalityPrompt;
    q.SpeechLocale = profile_.speechLocale;
    q.ResponseLocale = profile_.responseLocale;
    q.SequencesEnabled = profile_.aiSequencesEnabled;
    q.AllowLongerResponses = profile_.allowLongerResponses;
    q.AllowUnverifiedActions = profile_.allowUnverified;
    q.AddressMeAs = profile_.addressMeAs;
    q.TTSProvider = profile_.ttsProvider;
    s.allowUnverified = profile_.allowUnverified;
    s.sequencesEnabled = profile_.aiSequencesEnabled;
  }
  s.bindings = q.Bindings;
  if (s.bindings.empty() && !s.allowUnverified) return base::Fail(ErrNoExecutableBindings());
  if (!s.client) return base::Fail(base::Error::New("gateway unavailable"));
  if (!s.authority.profileID.empty() && s.authority.profileID != profileID) {
    return base::Fail(ErrGatewayTestAuthorityChanged());
  }
  return s;
}

bool ResolutionStage::gatewayDryRunAuthorityCanSend(const std::shared_ptr<gateway::Client>& client,
                                             const gatewayResolveAuthority& a) {
  if ((a.accountScoped && a.accountID.empty()) || (a.sessionScoped && a.sessionRevision.empty())) {
    return false;
  }
  if (!a.accountScoped) return true;
  return !base::TrimmedUnicode(a.accountID).empty() && !base::TrimmedUnicode(a.sessionRevision).empty() &&
         a.sessionScoped && a.tokenPinned && !base::TrimmedUnicode(a.accessToken).empty() &&
         RequestAccessTokenOf(client).has_value();
}

base::Result<gateway::AIResponse> ResolutionStage::resolveGatewayDryRun(
    const base::Context& ctx, gateway::Client& client, const gateway::ResolveRequest& request) {
  const base::Context& parent = ctx;
  // True when the attempt failed because its own deadline passed, not the caller's.
  auto timedOut = [&](const base::Result<gateway::AIResponse>& r, const base::Context& attempt) {
    return !r && !parent.IsDone() && base::Is(attempt.Err(), base::DeadlineExceeded());
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    base::CancelableContext limited = base::WithTimeout(parent, dryRunAttemptTimeout);
    base::Result<gateway::AIResponse> r = client.ResolveIntent(limited.ctx, request);
    const bool expired = timedOut(r, limited.ctx);
    limited.cancel();
    if (!expired) return r;
  }
  return base::Fail(ErrGatewayTestTimedOut());
}

base::Result<nlohmann::json> ResolutionStage::resolveTestViaGateway(const std::string& transcript,
                                                             const std::string& profileID) {
  base::Result<gatewayDryRunSettings> settings = gatewayDryRunSettingsFor(transcript, profileID);
  if (!settings) return base::Fail(settings.error());
  const gatewayResolveAuthority& authority = settings->authority;
  // Takes the slot from any cloud resolve in flight; the next one to take it ends this run.
  auto [slotCtx, seq] = beginGatewayResolve(std::nullopt);
  const base::ScopeExit release{[this, seq = seq] { finishGatewayResolve(seq); }};
  auto current = [&] { return gatewayResolveStillCurrent(seq, &authority); };
  if (!gatewayDryRunAuthorityCanSend(settings->client, authority)) {
    return base::Fail(ErrGatewayTestAuthorityChanged());
  }
  const base::Context requestCtx =
      gatewayResolveRequestContextForAuthority(slotCtx, settings->client, authority);
  if (!current()) return base::Fail(ErrGatewayTestAuthorityChanged());
  watchGatewayResolveAuthority(requestCtx, seq, authority);
  std::shared_ptr<ResolveActivityHandle> activity = beginResolveActivity(seq);
  const base::ScopeExit endActivity{[&activity] { finishResolveActivity(activity.get()); }};

  base::Result<gateway::AIResponse> answer =
      resolveGatewayDryRun(requestCtx, *settings->client, settings->request);
  if (!current()) return base::Fail(ErrGatewayTestAuthorityChanged());
  if (!answer) return base::Fail(answer.error());
  nlohmann::json map = gatewayDryRunPayload(*answer);
  if (base::Error err = applyGatewayDryRunPayload(map, &*answer, settings->bindings,
                                                  settings->sequencesEnabled)) {
    return base::Fail(err);
  }
  if (!current()) return base::Fail(ErrGatewayTestAuthorityChanged());
  return map;
}

}  // namespace ombrel::engine
