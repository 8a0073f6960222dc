// Command resolution's record: the resolve policy and its providers, the gateway-resolve slot,
// the resolve activity, the armed guided command and quick react's cycle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "engine/gateway/policy_records.h"
#include "engine/interfaces/app_services.h"
#include "engine/pipeline/resolution/guided_command.h"
#include "engine/pipeline/core/queue.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/records/quickreact.h"
#include "engine/records/resolve_activity.h"
#include "engine/interfaces/resolver.h"

namespace ombrel::engine {

struct ResolutionState {
  // The account gate: see Pipeline::SetAuthorityMutationGate.
  using AuthorityMutationGate =
      std::function<bool(const std::string&, bool, const std::function<void()>&)>;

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
};

}  // namespace ombrel::engine
