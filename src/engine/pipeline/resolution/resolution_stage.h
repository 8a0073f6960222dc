// Command resolution, a stage of the pipeline: resolve authority and policy fencing, resolve
// activity, the gateway-resolve slot, natural commands, the cloud resolve, learned rules,
// enrichment, guided commands, quick react, typed game chat and test-command mode. It owns
// the resolve policy and its providers, the gateway-resolve slot, the resolve activity, the
// armed guided command and quick react's cycle; the other stages fence their work and hand
// commands over through the operations below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/pipeline/core/context.h"
#include "engine/pipeline/core/engine_parts.h"
#include "engine/pipeline/core/stage_link.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/app_services.h"
#include "engine/records/engine_state.h"
#include "engine/gateway/client.h"
#include "engine/gateway/records/policy_records.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/pipeline/listening/resolution_listening.h"
#include "engine/pipeline/resolution/core_resolution.h"
#include "engine/pipeline/resolution/guided_command.h"
#include "engine/pipeline/resolution/listening_resolution.h"
#include "engine/pipeline/resolution/speech_resolution.h"
#include "engine/pipeline/resolution/streaming_resolution.h"
#include "engine/pipeline/resolution/system_resolution.h"
#include "engine/pipeline/core/queue.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/streaming/resolution_streaming.h"
#include "engine/pipeline/resolution/response_resolution.h"
#include "engine/pipeline/resolution/test_command.h"
#include "engine/pipeline/response/resolution_response.h"
#include "engine/pipeline/speech/resolution_speech.h"
#include "engine/pipeline/speech/tts_variant_request_context.h"
#include "engine/records/quickreact.h"
#include "engine/records/resolve_activity.h"
#include "engine/records/resolve_result.h"
#include "engine/interfaces/resolver.h"

namespace ombrel::engine {

class CoreStage;

class ResolutionStage : public CoreResolution,
                        public ListeningResolution,
                        public ResponseResolution,
                        public StreamingResolution,
                        public SpeechResolution,
                        public SystemResolution {
 public:
  // Built with the context and the parts it uses; the pipeline wires its links to the other
  // stages once every stage is built (wire).
  // Of every stage but the core it holds only what it asks.
  ResolutionStage(PipelineRuntime& ctx, const ProfileState& profile, PipelineLocks& locks, EngineRun& run,
                  CommandComponents& components, CoreStage& core)
      : ctx_(ctx), profile_(profile), locks_(locks), run_(run), components_(components), core_(core) {}
  // The wiring step: binds each link, in this order, to the face of the stage at its place.
  template <class... Stages>
  void wire(Stages&... stages) {
    BindLinks(std::tie(listening_, response_, speech_, streaming_), stages...);
  }
  ResolutionStage(const ResolutionStage&) = delete;
  ResolutionStage& operator=(const ResolutionStage&) = delete;
  // The account gate: see Pipeline::SetAuthorityMutationGate.
  using AuthorityMutationGate =
      std::function<bool(const std::string&, bool, const std::function<void()>&)>;

  // The owner's operations on the account and session providers, the resolve policy, the
  // window detector, guided commands and the command hand-offs: see pipeline.h.
  using OutputVariantGuard =
      std::function<bool(const std::string&, const std::string&, const std::function<void()>&)>;
  void SetAccountIDProvider(std::function<std::string()> provider);
  void SetSessionRevisionProvider(std::function<std::string()> provider);
  void SetAuthorityMutationGate(AuthorityMutationGate gate);
  bool SetResolvePolicySnapshot(const gateway::ResolvePolicySnapshot& snapshot);
  void ClearResolvePolicy();
  gateway::ResolvePolicySnapshot CurrentResolvePolicySnapshot();
  bool WithCurrentInputAuthority(const std::string& inputContextID,
                                 const std::string& inputPolicyID, const std::function<void()>& op);
  std::pair<std::string, OutputVariantGuard> CaptureOutputVariantAuthority(
      const std::string& profileID, const gateway::TTSVariantsRequest& request);
  void SetWindowDetector(std::shared_ptr<WindowDetector> detector);
  base::Error ArmGuidedCommand(const std::string& id, const std::string& phrase,
                               const std::string& actionID);
  void SetNaturalCommandHandoffs(naturalCommandHandoffs handoffs) override;

  // The resolve policy in force (the zero snapshot when none is set); the caller holds mu.
  const gateway::ResolvePolicySnapshot& resolvePolicyLocked() const override {
    return resolvePolicy;
  }

  // A streaming command's thinking filler, bound to its request and spoken only while its
  // authority holds; does nothing for other commands.
  std::function<void()> startStreamingProgress(const naturalCommandRef& op) override;

  // Resolve authority and policy fencing (resolve_authority.cpp).
  gatewayResolveAuthority captureGatewayResolveAuthorityWithToken(bool withToken) override;
  bool gatewayResolveAuthorityUnchanged(const gatewayResolveAuthority& a) override;
  bool gatewayResolveAuthorityStillCurrent(const gatewayResolveAuthority& a) override;
  bool gatewayResolveAuthoritiesStillCurrent(
      const std::vector<gatewayResolveAuthority>& list) override;
  bool mutateForGatewayResolveAuthority(const std::function<void()>& op,
                                        const gatewayResolveAuthority& a) override;
  bool mutateForGatewayResolveAuthorities(const std::vector<gatewayResolveAuthority>& list,
                                          const std::function<void()>& op) override;
  bool actForGatewayResolveAuthorities(const std::vector<gatewayResolveAuthority>& list,
                                       const std::function<void()>& input) override;
  base::Context gatewayResolveRequestContextForAuthority(
      const base::Context& ctx, const std::shared_ptr<gateway::Client>& client,
      const gatewayResolveAuthority& a) override;
  std::string outputVariantContextIDLocked(const std::string& accountID) const;
  std::function<std::string()> accountIDProviderLocked() const override {
    return accountIDProvider;
  }
  // Cancels the gateway resolve in flight, streaming actions and a composite's delay.
  void cancelPendingGatewayResolveWork() override;
  // Clears the slot; an armed command ends "failed" with the reason.
  void clearGuidedCommandArming(const std::string& recoveryReason) override;
  bool hasKnownBindingAction(const std::string& actionID) override;

  compositePreflight preflightCompositeActions(const std::vector<std::string>& actions,
                                               std::optional<int64_t> delayMs) override;
  void installCommandResolutionRouting();
  void endResolveActivity(const ResolveActivityHandle* activity);
  void clearResolveActivityLocked();
  std::shared_ptr<ResolveActivityHandle> confirmationResolveActivity() override;

  // The gateway-resolve slot (gateway_resolve_slot.cpp).
  std::pair<base::Context, uint64_t> beginGatewayResolve(
      std::optional<uint64_t> revision) override;
  bool gatewayResolveStillCurrent(uint64_t seq,
                                  const gatewayResolveAuthority* a = nullptr) override;
  bool claimGatewayResolve(uint64_t seq, const gatewayResolveAuthority& a) override;
  void finishGatewayResolve(uint64_t seq) override;
  void releaseGatewayResolveProcessing(uint64_t seq);
  void watchGatewayResolveAuthority(const base::Context& ctx, uint64_t seq,
                                    const gatewayResolveAuthority& a) override;

  // Natural commands and routing (natural_command*.cpp).
  std::shared_ptr<const naturalCommandHandoffs> currentCommandHandoffs() override;
  naturalCommandRef prepareNaturalCommandWithProcessingOwnership(const std::string& text,
                                                                 bool requireProcessingState);
  void resolvePreparedNaturalTranscript(const std::string& text, const naturalCommandRef& op);
  ResolveResult resolveLocalCommand(const std::string& text, const std::string& profileID,
                                    const std::string& bindingSetID);

  // The engine state of an operation: the plain state machine without a streaming request,
  // the streaming session's rules with one (streaming_state.cpp).
  void setStateForOperation(const naturalCommandRef& op, EngineState next) override;
  bool transitionStateRevisionForOperation(uint64_t revision, EngineState from, EngineState to,
                                           const naturalCommandRef& op,
                                           const std::vector<gatewayResolveAuthority>& authorities)
      override;

  // Closes the operation's streaming resolve; nothing without a streaming request.
  void finishStreamingResolve(const naturalCommandRef& op) override;
  gatewayResolveAuthority localExecutionAuthorityForResult(const naturalCommandRef& op,
                                                           const ResolveResult& result) override;
  bool requiresAlwaysConfirm(const std::string& actionID) override;
  std::chrono::system_clock::time_point nowForOutcome() override;
  int64_t elapsedOutcomeMs(std::chrono::system_clock::time_point start) override;

  // Cloud resolve (gateway_resolve.cpp).
  bool canUseGateway() override;
  void resolveViaGatewayForOperation(const std::string& text,
                                     const naturalCommandRef& op) override;

  // One guarded save; false when the authority refused it (a store error is logged).
  bool saveLearnedRuleUnderAuthority(const std::string& logLabel, const std::string& profileID,
                                     gateway::NewRule rule, const ttsVariantRequestContext& speech,
                                     const gatewayResolveAuthority& a) override;

  // The recovery reason a local result gives the arming; empty when it fulfils it.
  std::string guidedCommandResolutionFailure(const guidedCommandArming& arming,
                                             const ResolveResult& r);
  void emitGuidedCommand(const std::string& stage, const std::string& reason);

  // Each ends the operation's guided command once; later calls send nothing.
  void failGuidedCommand(const naturalCommandRef& op, const std::string& reason) override;
  void completeGuidedCommand(const naturalCommandRef& op, bool success) override;

  // "executing": response handling sends it just before it performs the action.
  void reportGuidedCommandExecuting(const naturalCommandRef& op) override;
  bool quickReactCycleOwned(const naturalCommandRef& op) override;
  // Speech started: a quick-react cycle armed before it cancels itself.
  void cancelQuickReactOnSpeech() override { quickReactCancelCh.TrySend(Signal{}); }
  // Sign-in changed: the quick-react cycle in flight is abandoned.
  void cancelQuickReactOnAuthorityChange() override { quickReactAuthorityCancelCh.TrySend(Signal{}); }

  // Typed game chat: runs step only while the authority is still current.
  bool mutateForGameChatAdmission(const std::function<void()>& step,
                                  const gatewayResolveAuthority& a);

 private:
  PipelineRuntime& ctx_;
  const ProfileState& profile_;
  PipelineLocks& locks_;
  EngineRun& run_;
  CommandComponents& components_;
  // The stages this one calls.
  CoreStage& core_;
  StageLink<ResolutionListening> listening_;
  StageLink<ResolutionResponse> response_;
  StageLink<ResolutionSpeech> speech_;
  StageLink<ResolutionStreaming> streaming_;
  // The tests' one way in.
  friend class ResolutionStageTestPeer;


  // Resolve policy and providers (mu; publication also under resolvePolicyPublicationMu).
  std::mutex resolvePolicyPublicationMu;
  gateway::ResolvePolicySnapshot resolvePolicy;  // the zero snapshot when none is set
  uint64_t resolvePolicyGeneration = 0;
  std::function<std::string()> accountIDProvider;
  std::function<std::string()> sessionRevisionProvider;
  AuthorityMutationGate authorityMutationGate;
  std::atomic<std::shared_ptr<const naturalCommandHandoffs>> commandHandoffs{
      std::make_shared<const naturalCommandHandoffs>()};
  // The whole cloud resolve of one command, retries and waits included.
  std::chrono::nanoseconds resolveBudget{std::chrono::seconds(40)};
  // Each of the two attempts of a test phrase's dry run.
  std::chrono::nanoseconds dryRunAttemptTimeout{std::chrono::seconds(15)};

  // The gateway-resolve slot: seq and cancel under gatewayResolveMu, the processing hold
  // under mu. Lock order: gatewayResolveMu, then mu or resolveActivityMu.
  std::mutex gatewayResolveMu;
  uint64_t gatewayResolveSeq = 0;
  base::CancelFunc gatewayResolveCancel;
  uint64_t gatewayResolveProcessingSeq = 0;
  uint64_t gatewayResolveStateRevision = 0;
  std::mutex resolveActivityMu;
  std::shared_ptr<ResolveActivityHandle> currentResolveActivity;  // resolveActivityMu

  // Guided commands.
  std::shared_ptr<guidedCommandArming> guidedArming;  // mu

  // Quick react: its loop's wake-up and queues, the running cycle.
  std::shared_ptr<LoopWaker> quickReactWaker = std::make_shared<LoopWaker>();
  LoopQueue<Signal> quickReactCancelCh{1, quickReactWaker};
  LoopQueue<Signal> quickReactAuthorityCancelCh{1, quickReactWaker};
  std::chrono::nanoseconds quickReactCancelWindow{std::chrono::milliseconds(1500)};
  std::string quickReactOperationID;  // mu; empty while no cycle runs
  const std::shared_ptr<QuickReactEvaluator> quickReactEval =
      std::make_shared<defaultQuickReactEvaluator>();
  // The foreground window's source for cloud resolves.
  std::shared_ptr<WindowDetector> windowDetector;  // mu

  // Steps of this stage only.
  bool gatewayResolvePolicyAuthorityStillCurrent(const gatewayResolveAuthority& a);
  bool gatewayResolveProfileAuthorityStillCurrent(const gatewayResolveAuthority& a);
  bool mutateForGatewayResolveProfileAuthority(const std::function<void()>& op,
                                               const gatewayResolveAuthority& a);
  base::Context gatewayResolveRequestContext(const base::Context& ctx,
                                             const std::shared_ptr<gateway::Client>& client);
  bool actionableBoundGatewayResponse(const gateway::AIResponse* r);

  // Resolve activity (resolve_activity.cpp).
  std::shared_ptr<ResolveActivityHandle> beginResolveActivity(uint64_t seq);
  void finishResolveActivityDispatch(uint64_t seq);
  void clearResolveActivity();
  std::pair<base::Context, uint64_t> beginGatewayResolveForOperation(const naturalCommandRef& op);
  void resolveNaturalSpokenTranscript(const std::string& text, const speechCapture& capture);
  void resolveManualOnlyForOperation(const std::string& text, const naturalCommandRef& op);
  void handleManualOnlyMiss(const naturalCommandRef& op);
  void resolveTranscriptForOperation(const std::string& text, const naturalCommandRef& op);
  bool manualAmbiguityMustStayLocal();
  int lookupCapabilityForOperation(const naturalCommandRef& op);
  ResolveContext buildResolveContext(std::chrono::system_clock::time_point now);
  std::optional<gateway::PreviousContext> previousContextForGateway(
      std::chrono::system_clock::time_point now);
  void runExecuteCommandForOperation(const std::string& text, const naturalCommandRef& op,
                                     const gatewayResolveAuthority& authority,
                                     const ResolveResult& result);

  // Queues one of the command replies of the spoken copy as a plain speech request; returns
  // its text.
  std::string speakResolutionCopy(const std::string& key);
  bool canUseGatewayForOperation(const naturalCommandRef& op);
  bool canUseGatewayDryRun();
  std::string actionableGatewayResponseRejectionCategory(const gateway::AIResponse* r);
  gateway::ResolveRequest buildNaturalResolveRequest(const std::string& text,
                                                     const naturalCommandRef& op,
                                                     const std::string& commandID,
                                                     std::string& profileIDOut);

  // Learned rules (learned_rules.cpp).
  bool saveGatewayResponseLearningRulesForAuthority(
      const std::string& profileID, const gateway::AIResponse* r,
      const std::optional<gateway::PreviousContext>& previous,
      const ttsVariantRequestContext& speech, const gatewayResolveAuthority& a);
  bool safeGatewayLearnRule(const gateway::NewRule* rule);
  bool safeInverseLearnRule(const gateway::NewRule* rule);
  gateway::NewRule contextualGatewayLearnRule(
      const gateway::AIResponse& r, const std::optional<gateway::PreviousContext>& previous,
      gateway::NewRule rule);
  base::Error saveGatewayLearnedRule(const std::string& profileID, const gateway::NewRule& rule,
                                     const ttsVariantRequestContext& speech);

  // Resolve enrichment (resolve_enrichment.cpp).
  void queueResolveEnrichmentFromGatewayResponseForAuthority(
      const gateway::AIResponse& r, const gateway::ResolveRequest& q,
      const ttsVariantRequestContext& speech, const gatewayResolveAuthority& a);
  void runResolveEnrichment(base::Context parent, gateway::ResolveEnrichmentRequest req,
                            gateway::AIResponse seedSource, std::string profileID,
                            ttsVariantRequestContext speech, gatewayResolveAuthority a);
  bool applyResolveEnrichmentResponse(const std::string& profileID,
                                      const gateway::ResolveEnrichmentResponse* e,
                                      bool learningAllowed, const ttsVariantRequestContext& speech,
                                      const gatewayResolveAuthority& a);
  base::CancelableContext newGatewayEnrichmentContext(std::chrono::nanoseconds limit,
                                                      const base::Context& parent,
                                                      const gatewayResolveAuthority& a);
  void watchGatewayEnrichmentAuthority(const base::Context& ctx, base::CancelFunc cancel,
                                       const gatewayResolveAuthority& a);
  bool resolveEnrichmentContextStillCurrent(const std::string& profileID,
                                            const ttsVariantRequestContext& speech);
  void emitEnrichmentTelemetry(const std::string& event, TelemetryMetadata fields);

  // Guided commands (guided_command.cpp).
  std::shared_ptr<guidedCommandArming> takeGuidedCommandArming();
  void attachGuidedCommand(const std::string& text, const naturalCommandRef& op,
                           std::shared_ptr<guidedCommandArming> arming);
  bool endGuidedCommandOnce(const naturalCommandRef& op);

  // Quick react (quick_react.cpp).
  bool tryQuickReactForOperation(const std::string& text, const naturalCommandRef& op);

  // The handoff's answer when one is set (tests), else quick react's own.
  bool quickReactTakes(const naturalCommandHandoffs& h, const std::string& text,
                       const naturalCommandRef& op);
  void runQuickReactCycleForOperation(const std::string& text, const naturalCommandRef& op,
                                      std::vector<gatewayResolveAuthority> authorities,
                                      ResolveResult result);
  bool beginQuickReactCycle(const naturalCommandRef& op);
  bool quickReactSpeechStartedAfterArming(const naturalCommandRef& op);
  bool setQuickReactCycleState(const naturalCommandRef& op, EngineState next);
  void releaseQuickReactCycle(const naturalCommandRef& op);
  void abortQuickReactCycle(const naturalCommandRef& op);
  void cancelQuickReactCycle(const naturalCommandRef& op, const std::string& text,
                             const std::vector<gatewayResolveAuthority>& authorities);
  void emitQuickReactStatus(const std::string& status, const std::string& phrase,
                            const std::string& action);

  // The title of the foreground window now; empty without a detector or a window.
  std::string activeWindowTitle();


  // Test-command mode (test_command.cpp, test_command_gateway.cpp).
  void handleTestCommand(const std::string& transcript, const std::string& profileID,
                         uint64_t generation, const std::string& sessionToken);
  bool testSessionCurrent(uint64_t generation);
  void emitTestCommandResult(const nlohmann::json& result, uint64_t generation);
  base::Result<nlohmann::json> resolveTestViaGateway(const std::string& transcript,
                                                     const std::string& profileID);
  base::Result<gatewayDryRunSettings> gatewayDryRunSettingsFor(const std::string& transcript,
                                                               const std::string& profileID);
  bool gatewayDryRunAuthorityCanSend(const std::shared_ptr<gateway::Client>& client,
                                     const gatewayResolveAuthority& authority);
  base::Result<gateway::AIResponse> resolveGatewayDryRun(const base::Context& ctx,
                                                         gateway::Client& client,
                                                         const gateway::ResolveRequest& request);
};

}  // namespace ombrel::engine
