#include "app/tooling/starter_generation.h"

#include <nlohmann/json.hpp>

#include "base/errors/scope_exit.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

constexpr size_t kClassifierActionThreshold = 30;

base::Error fail(const char* text) { return base::Error::New(text); }

const char* kAuthorityChanged = "cache operation authority changed";
const char* kPolicyChanged = "starter generation language policy changed";

// The snapshot answers the policy request: same game, locales and input context.
bool snapshotAnswers(const gateway::ResolvePolicySnapshot& s, const gateway::ResolvePolicyRequest& r) {
  return base::TrimUnicodeSpace(s.GameID) == base::TrimUnicodeSpace(r.GameID) && s.SpeechLocale == r.SpeechLocale &&
         s.ResponseLocale == r.ResponseLocale && s.InputContextID == r.InputContextID;
}

std::string requestDigest(const starterAPIRequest& r) {
  base::Result<std::string> bytes = EncodeStarterRequest(r);
  return bytes ? base::Sha256Hex(*bytes) : std::string();
}

int64_t eligibleCount(const starterAPIRequest& r) {
  int64_t n = 0;
  for (const starterAPIAction& a : r.Actions) n += a.StarterEligible ? 1 : 0;
  return n;
}

}  // namespace

bool starterProducerAllowed(const std::string& producerID, const std::vector<std::string>& allowed) {
  const std::string_view id = base::TrimUnicodeSpace(producerID);
  if (id.empty()) return false;
  for (const std::string& a : allowed) {
    if (base::TrimUnicodeSpace(a) == id) return true;
  }
  return false;
}

bool starterPolicyMatchesRequest(const gateway::ResolvePolicySnapshot& s, const starterAPIRequest& r) {
  return s.Version == 1 && !s.InputContextID.empty() && !s.InputPolicyID.empty() &&
         !s.OutputPolicyID.empty() && s.GameID == base::TrimUnicodeSpace(r.EffectiveGameID) &&
         s.SpeechLocale == r.SpeechLocale && s.ResponseLocale == r.ResponseLocale;
}

bool starterPolicyAuthorityMatchesRequest(base::Time now, const StarterPolicy& p,
                                          const starterAPIRequest& r) {
  return starterPolicyMatchesRequest(p.snapshot, r) && (!p.freshUntil || now < *p.freshUntil) &&
         p.snapshot.InputContextID == r.InputContextID;
}

StarterGenerator::StarterGenerator(StarterGenerationDeps deps) : deps_(std::move(deps)) {}

base::Time StarterGenerator::now() const {
  return base::Time::FromTimePoint((deps_.clock ? *deps_.clock : base::SystemClock()).WallNow());
}

base::Result<StarterGenerator::begun> StarterGenerator::beginStarterGeneration() {
  std::lock_guard lk(starterGenerationMu);
  if (starterGenerationCancel) return base::Fail(fail("starter generation is already in progress"));
  base::CancelableContext c = base::WithTimeout(base::Context::Background(), budget_);
  const uint64_t sequence = ++starterGenerationSequence;
  starterGenerationCancel = c.cancel;
  auto finish = [this, cancel = c.cancel, sequence] {
    std::lock_guard lk(starterGenerationMu);
    cancel();
    if (sequence == starterGenerationSequence) starterGenerationCancel = nullptr;
  };
  return begun{c.ctx, sequence, std::move(finish)};
}

bool StarterGenerator::CancelStarterGeneration() {
  base::CancelFunc cancel;
  {
    std::lock_guard lk(starterGenerationMu);
    cancel = starterGenerationCancel;
  }
  if (!cancel) return false;
  cancel();
  return true;
}

void StarterGenerator::RecordStarterGuideDisplayed() {
  if (deps_.recordGuideDisplayed) deps_.recordGuideDisplayed();
}

base::Error StarterGenerator::withStarterGenerationFence(const base::Context& ctx, uint64_t sequence,
                                                         bool commit,
                                                         const std::function<base::Error()>& fn) {
  std::lock_guard lk(starterGenerationMu);
  if (sequence != starterGenerationSequence || !starterGenerationCancel) {
    return base::ContextCanceled();
  }
  if (base::Error err = ctx.Err()) return err;
  if (base::Error err = fn()) return err;
  if (base::Error err = ctx.Err()) return err;
  if (commit) starterGenerationCancel = nullptr;
  return {};
}

base::Error StarterGenerator::withStarterTargetAuthority(const base::Context& ctx,
                                                         const std::function<base::Error()>& fn,
                                                         const StarterCacheAuthority& authority) {
  base::Error err;
  bool ran = false;
  auto guarded = [&] {
    ran = true;
    if ((err = ctx.Err())) return;
    if ((err = fn())) return;
    err = ctx.Err();
  };
  auto underAuthority = [&] {
    if (deps_.withAuthority) {
      if (!deps_.withAuthority(authority, guarded)) ran = false;
      return;
    }
    if (deps_.authorityCurrent && !deps_.authorityCurrent(authority)) return;
    guarded();
    if (deps_.authorityCurrent && !deps_.authorityCurrent(authority)) ran = false;
  };
  if (deps_.withTargetLocks) {
    deps_.withTargetLocks(underAuthority);
  } else {
    underAuthority();
  }
  if (!ran) return fail(kAuthorityChanged);
  return err;
}

base::Result<StarterProfileContext> StarterGenerator::starterGenerationContext(
    const std::string& profileID) {
  if (!deps_.profileContext) return base::Fail(fail("starter generation is unavailable"));
  std::optional<StarterProfileContext> found = deps_.profileContext(profileID);
  if (!found) return base::Fail(fail("profile not found"));
  if (!found->profile.CacheWarmingEnabled) {
    if (deps_.recordLifecycle) deps_.recordLifecycle("disabled");
    return base::Fail(fail("starter generation is disabled for this profile"));
  }
  std::vector<engine::EffectiveAction> eligible;
  for (engine::EffectiveAction& a : found->actions) {
    if (a.Binding && !a.Binding->Composite) eligible.push_back(std::move(a));
  }
  if (eligible.empty()) return base::Fail(fail("no bound actions are available"));
  found->actions = std::move(eligible);
  return std::move(*found);
}

base::Result<StarterProfile> StarterGenerator::validateStarterRequestAuthorityLocked(
    const std::string& profileID, const std::string& producerPolicyID,
    const starterAPIRequest& request, const StarterPolicy& policy) {
  base::Result<StarterProfileContext> c = starterGenerationContext(profileID);
  if (!c) return base::Fail(c.error());
  const gateway::ResolvePolicyRequest runtime =
      deps_.runtimePolicyRequest ? deps_.runtimePolicyRequest(c->profile) : policy.request;
  base::Result<starterAPIRequest> rebuilt = buildStarterAPIRequest(
      &c->profile, c->actions, runtime.SpeechLocale, runtime.ResponseLocale);
  if (!rebuilt) return base::Fail(rebuilt.error());
  rebuilt->InputContextID = runtime.InputContextID;
  rebuilt->Bindings = runtime.Bindings;
  rebuilt->InputPolicyID = request.InputPolicyID;
  rebuilt->OutputPolicyID = request.OutputPolicyID;
  const bool producerSet = !base::TrimUnicodeSpace(producerPolicyID).empty();
  if (!starterPolicyAuthorityMatchesRequest(now(), policy, *rebuilt) ||
      (producerSet && !starterProducerAllowed(producerPolicyID, policy.snapshot.ProducerPolicyIDs))) {
    return base::Fail(fail(kPolicyChanged));
  }
  std::optional<gateway::ResolvePolicySnapshot> running =
      deps_.activePipelinePolicy ? deps_.activePipelinePolicy(profileID) : std::nullopt;
  if (running) {
    if (!snapshotAnswers(*running, runtime) || running->InputPolicyID != request.InputPolicyID ||
        running->OutputPolicyID != request.OutputPolicyID ||
        (producerSet && !starterProducerAllowed(producerPolicyID, running->ProducerPolicyIDs))) {
      return base::Fail(fail(kPolicyChanged));
    }
  } else if (policy.fromPipeline) {
    return base::Fail(fail(kPolicyChanged));
  }
  const std::string want = requestDigest(request);
  if (want.empty() || requestDigest(*rebuilt) != want) {
    return base::Fail(fail("starter generation inputs changed"));
  }
  return std::move(c->profile);
}

base::Result<std::optional<StarterGenerationResult>> StarterGenerator::reusableStarterResult(
    const base::Context& ctx, uint64_t sequence, const std::string& profileID, const target& t) {
  if (!deps_.cache) return std::optional<StarterGenerationResult>{};
  base::Result<resolver::CacheFile> file = deps_.cache->Read(t.authority.scope);
  if (!file) return base::Fail(file.error());
  const base::Time at = now();
  if (!starterPolicyAuthorityMatchesRequest(at, t.policy, t.request)) {
    return std::optional<StarterGenerationResult>{};
  }
  std::optional<StarterGenerationResult> found = reusableStarterResultFromFile(
      *file, profileID, at, t.request,
      [&](const std::string& producer) {
        return starterProducerAllowed(producer, t.policy.snapshot.ProducerPolicyIDs);
      },
      [&] {
        if (deps_.recordLifecycle) deps_.recordLifecycle("expired_without_hit");
      });
  if (!found) return found;
  const std::string producer = file->StarterGeneration->ProducerPolicyID;
  base::Error err = withStarterGenerationFence(ctx, sequence, true, [&] {
    return withStarterTargetAuthority(
        ctx,
        [&]() -> base::Error {
          auto ok = validateStarterRequestAuthorityLocked(profileID, producer, t.request, t.policy);
          return ok ? base::Error{} : ok.error();
        },
        t.authority);
  });
  if (err) return base::Fail(err);
  return found;
}

base::Result<StarterGenerationResult> StarterGenerator::applyStarterEntries(
    const base::Context& ctx, uint64_t sequence, const std::string& profileID,
    const validatedStarterResponse& v, const target& t) {
  StarterGenerationResult result = starterResultFromValidated(v);
  base::Error err = withStarterGenerationFence(ctx, sequence, true, [&] {
    return withStarterTargetAuthority(
        ctx,
        [&]() -> base::Error {
          auto ok = validateStarterRequestAuthorityLocked(profileID, v.response.ProducerPolicyID,
                                                          t.request, t.policy);
          if (!ok) return ok.error();
          if (!deps_.cache) return fail("cache store not available");
          StarterGenerationResult stored = result;
          if (base::Error e = deps_.cache->Mutate(t.authority.scope, [&](resolver::CacheFile* f) {
                return applyStarterEntriesToFile(f, profileID, v, t.request, stored);
              })) {
            return e;
          }
          result = std::move(stored);
          const bool active = deps_.activePipelinePolicy && deps_.activePipelinePolicy(profileID);
          if (active && !deps_.cache->Staged() && deps_.reloadProfile) deps_.reloadProfile(profileID);
          if (deps_.emit) {
            deps_.emit("ombrel:starter-generation-updated",
                       nlohmann::json{{"status", result.Status},
                                      {"accepted", result.Accepted},
                                      {"expiresAt", result.ExpiresAt}});
          }
          return {};
        },
        t.authority);
  });
  if (err) return base::Fail(err);
  return result;
}

base::Result<StarterGenerationResult> StarterGenerator::GenerateStarterCommands(
    const std::string& profileIDIn) {
  const std::string profileID(base::TrimUnicodeSpace(profileIDIn));
  if (profileID.empty()) return base::Fail(fail("profile id required"));
  if (!deps_.captureAuthority) return base::Fail(fail("starter generation is unavailable"));
  base::Result<StarterCacheAuthority> authority = deps_.captureAuthority(profileID);
  if (!authority) return base::Fail(authority.error());
  if (base::TrimUnicodeSpace(authority->accessToken).empty()) {
    return base::Fail(fail("starter generation requires an authenticated session"));
  }
  base::Result<begun> b = beginStarterGeneration();
  if (!b) return base::Fail(b.error());
  const base::ScopeExit finish{[&] { b->finish(); }};
  const base::Context& ctx = b->ctx;

  base::Result<StarterProfileContext> context = starterGenerationContext(profileID);
  if (!context) return base::Fail(context.error());
  if (!deps_.acquirePolicy) return base::Fail(fail("starter generation language policy unavailable"));
  base::Result<StarterPolicy> policy = deps_.acquirePolicy(ctx, b->sequence, context->profile, *authority);
  if (!policy) return base::Fail(normaliseStarterRequestError(policy.error()));
  if (base::Error err = ctx.Err()) return base::Fail(normaliseStarterRequestError(err));

  base::Result<starterAPIRequest> request =
      buildStarterAPIRequest(&context->profile, context->actions, policy->request.SpeechLocale,
                             policy->request.ResponseLocale);
  if (!request) return base::Fail(request.error());
  request->InputContextID = policy->request.InputContextID;
  request->Bindings = policy->request.Bindings;
  request->InputPolicyID = policy->snapshot.InputPolicyID;
  request->OutputPolicyID = policy->snapshot.OutputPolicyID;
  if (!starterPolicyMatchesRequest(policy->snapshot, *request)) {
    return base::Fail(fail("starter generation language policy unavailable"));
  }
  const target t{*authority, *request, *policy};
  if (base::Error err = withStarterTargetAuthority(
          ctx,
          [&]() -> base::Error {
            auto ok = validateStarterRequestAuthorityLocked(profileID, "", t.request, t.policy);
            return ok ? base::Error{} : ok.error();
          },
          t.authority)) {
    return base::Fail(normaliseStarterRequestError(err));
  }

  const int64_t eligible = eligibleCount(t.request);
  const bool classifierExpected = static_cast<size_t>(eligible) > kClassifierActionThreshold;
  if (deps_.recordRequest) deps_.recordRequest(eligible);
  if (deps_.recordStarterDetail) {
    deps_.recordStarterDetail(classifierExpected ? "classifier_yes" : "classifier_no");
  }
  const base::MonoTime started = (deps_.clock ? *deps_.clock : base::SystemClock()).Now();
  auto complete = [&](const std::string& result, int64_t accepted, int64_t rejected, bool classifier) {
    if (!deps_.recordCompletion) return;
    const auto elapsed = (deps_.clock ? *deps_.clock : base::SystemClock()).Now() - started;
    deps_.recordCompletion(result, accepted, rejected, classifier,
                           std::chrono::duration_cast<std::chrono::milliseconds>(elapsed));
  };
  auto current = [&] { return !deps_.authorityCurrent || deps_.authorityCurrent(t.authority); };

  if (!current()) {
    complete("failure", 0, 0, classifierExpected);
    return base::Fail(fail(kAuthorityChanged));
  }
  base::Result<std::optional<StarterGenerationResult>> reused =
      reusableStarterResult(ctx, b->sequence, profileID, t);
  if (!reused) {
    complete("failure", 0, 0, classifierExpected);
    return base::Fail(normaliseStarterRequestError(reused.error()));
  }
  if (*reused) {
    const StarterGenerationResult& r = **reused;
    const int64_t total = starterRejectionTotal(r.Rejected);
    complete("reused", r.Accepted, total, r.ClassifierUsed);
    if (deps_.recordRejections) deps_.recordRejections(total);
    return r;
  }

  const std::string url = deps_.gatewayURL ? deps_.gatewayURL() : "";
  base::Result<starterAPIResponse> answer =
      deps_.send ? sendStarterGenerationRequestWithRetry(ctx, deps_.send, url,
                                                         t.authority.accessToken, t.request)
                 : base::Result<starterAPIResponse>(
                       base::Fail(fail("could not prepare starter generation request")));
  if (!answer) {
    base::Error err = normaliseStarterRequestError(answer.error());
    complete(starterTelemetryFailureResult(err), 0, 0, classifierExpected);
    return base::Fail(err);
  }
  if (!current()) {
    complete("failure", 0, 0, classifierExpected);
    return base::Fail(fail(kAuthorityChanged));
  }
  if (!starterPolicyMatchesRequest(t.policy.snapshot, t.request) ||
      answer->InputPolicyID != t.request.InputPolicyID ||
      answer->OutputPolicyID != t.request.OutputPolicyID ||
      !starterProducerAllowed(answer->ProducerPolicyID, t.policy.snapshot.ProducerPolicyIDs)) {
    return base::Fail(fail(kPolicyChanged));
  }
  base::Result<validatedStarterResponse> validated =
      validateStarterResponse(context->profile, context->actions, &*answer, now(), t.request);
  if (!validated) {
    complete("failure", 0, 0, classifierExpected);
    return base::Fail(validated.error());
  }
  base::Result<StarterGenerationResult> stored =
      applyStarterEntries(ctx, b->sequence, profileID, *validated, t);
  if (!stored) {
    complete("failure", 0, 0, classifierExpected);
    return base::Fail(normaliseStarterRequestError(stored.error()));
  }
  const int64_t total = starterRejectionTotal(stored->Rejected);
  complete(stored->Status, stored->Accepted, total, stored->ClassifierUsed);
  if (deps_.recordRejections) deps_.recordRejections(total);
  return stored;
}

}  // namespace ombrel::app
