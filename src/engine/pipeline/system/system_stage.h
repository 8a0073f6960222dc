// The system assistant, a stage of the pipeline: system-chat capture and turns, its speech
// mirrored into system chat, the system request, the gateway's answers, the one action held
// for a yes or no, the built-in command registry, the intents and settings search. It owns the
// current turn's owner, the pending action and the running intent; the rest of the pipeline
// reaches it through the few operations below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/app_services.h"
#include "engine/records/engine_state.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/listening/routing_handoffs.h"
#include "engine/pipeline/listening/system_listening.h"
#include "engine/pipeline/system/listening_system.h"
#include "engine/pipeline/resolution/system_resolution.h"
#include "engine/pipeline/streaming/system_streaming.h"
#include "engine/pipeline/response/system_response.h"
#include "engine/pipeline/speech/system_speech.h"
#include "engine/systemcmd/system_registry.h"

namespace ombrel::engine {

// An action the gateway proposed, held until the user answers or it expires.
struct pendingSystemActionRecord {
  uint64_t id = 0;  // tells a replaced action from its successor
  gateway::AIResponse response;
  base::MonoTime expiresAt;
  gatewayResolveAuthority authority;
  bool hasAuthority = false;
  std::string ownerID;
};

class CoreStage;

class SystemStage : public ListeningSystem {
 public:
  // System-chat capture (system_chat.cpp).
  using systemChatSpeechFinish = ::ombrel::engine::systemChatSpeechFinish;

 private:
  // The action held for a yes or no (pending_action.cpp).
  struct pendingSystemActionRead {
    pendingSystemActionRecord action;
    bool present = false;
    bool expired = false;
  };
  struct pendingSystemActionTake {
    gateway::AIResponse response;
    std::vector<gatewayResolveAuthority> authorities;  // none, or the action's own
    bool taken = false;
    bool expired = false;
  };

  // Intents (system_intents.cpp).
  using systemIntentHandler =
      std::function<void(const std::string& name, const std::string& arg,
                         const std::string& scope)>;

  // Settings search (settings_search.cpp).
  struct settingsSearchSpeechOrigin {
    gatewayResolveAuthority authority;
    uint64_t stateRevision = 0;
    EngineState state = EngineState::kIdle;
  };

 public:
  // Built with the context and the parts it uses; the pipeline wires its links to the other
  // stages once every stage is built (wire).
  // Of the stages a command passes before it, it holds only what it asks of each.
  SystemStage(PipelineRuntime& ctx, const ProfileState& profile, PipelineLocks& locks, EngineRun& run,
              CommandComponents& components, CoreStage& core)
      : ctx_(ctx), profile_(profile), locks_(locks), run_(run), components_(components), core_(core) {}
  // The wiring step: binds each link, in this order, to the face of the stage at its place.
  template <class... Stages>
  void wire(Stages&... stages) {
    BindLinks(std::tie(listening_, resolution_, response_, speech_, streaming_), stages...);
  }
  SystemStage(const SystemStage&) = delete;
  SystemStage& operator=(const SystemStage&) = delete;

  // The public operations of the same names on Pipeline, which forwards to these.
  base::Error BeginSystemChatCapture();
  void CancelSystemChatCapture();
  void SetSystemChatSink(std::shared_ptr<SystemChatSink> sink);
  base::Error InjectSystemTextCommand(const std::string& text);

  // What "show_app" and "hide_app" run; set once, by the owner, before anything runs. An
  // empty one fails the intent.
  void setAppWindowHandlers(std::function<void()> show, std::function<void()> hide);
  // Routes system-scope speech and typed lines to this stage; called once, by the owner.
  void installSystemAssistantRouting();
  systemChatSpeechFinish finishSystemChatSpeechCapture(const speechCapture& capture) override;
  bool systemActionPending();

 private:
  PipelineRuntime& ctx_;
  const ProfileState& profile_;
  PipelineLocks& locks_;
  EngineRun& run_;
  CommandComponents& components_;
  // The stages this one calls.
  CoreStage& core_;
  StageLink<SystemListening> listening_;
  StageLink<SystemResolution> resolution_;
  StageLink<SystemResponse> response_;
  StageLink<SystemSpeech> speech_;
  StageLink<SystemStreaming> streaming_;
  // The tests' one way in.
  friend class SystemStageTestPeer;

  std::function<void()> onShowApp;
  std::function<void()> onHideApp;
  std::string systemChatOwnerID;  // mu
  std::shared_ptr<SystemChatSink> systemChatSink;  // mu
  // Typed submissions one at a time; taken without waiting.
  std::mutex systemTextMu;
  std::optional<pendingSystemActionRecord> pendingSystemAction;  // mu
  uint64_t pendingSystemActionSeq = 0;                            // mu
  // Absent means no local controls for a signed-out user.
  std::shared_ptr<const systemcmd::SystemRegistry> sysRegistry =
      std::make_shared<const systemcmd::SystemRegistry>();  // mu
  // One intent at a time; the flag belongs to the intent that holds the mutex.
  std::mutex systemActionMu;
  bool systemActionSucceeded = false;  // mu

  // System-chat capture (system_chat.cpp).
  void expireSystemChatCapture(base::MonoTime deadline);
  // System-assistant speech (system_speech.cpp), mirrored into system chat.
  void speakSystemForOwner(const std::string& text, const std::string& owner,
                           const std::string& speechID, const std::string& status);
  void speakSystemWithStatus(const std::string& text, const std::string& status);
  void speakSystemConfirmationPrompt(const std::string& text);
  void speakCurrentConfirmationCopy(const std::string& key);
  void speakSystemCopy(const std::string& key, const std::vector<std::string>& args = {});
  void speakSystemErrorCopy(const std::string& key, const std::vector<std::string>& args = {});
  void appendSystemChatEntry(const std::string& owner, const std::string& role,
                             const std::string& text, const std::string& source,
                             const std::string& status);
  // The owner of the current turn, under which its replies and receipts are filed.
  std::string currentSystemChatOwnerID();

  // System-chat turns (system_request.cpp).
  std::string beginSystemChatTurn(const std::string& text, const std::string& source);
  std::string beginSystemChatTurnForOwner(const std::string& text, const std::string& source,
                                          const std::string& owner);
  std::string currentSystemChatSinkOwnerID();
  bool systemChatOwnerStillCurrent(const std::string& owner);
  // The system request: typed or spoken text resolved by the gateway, or locally when
  // signed out (system_request.cpp).
  void startSystemTranscriptResolve(const std::string& text, const std::string& source,
                                    uint64_t processingRevision,
                                    const std::optional<gatewayResolveAuthority>& pinned);
  void resolveSystemTranscriptWithContext(const base::Context& ctx, uint64_t seq,
                                          const std::string& text, const std::string& source,
                                          gatewayResolveAuthority authority,
                                          uint64_t processingRevision);
  gateway::SystemRequest buildSystemRequest(const std::string& transcript,
                                            const std::string& source);

  // Gateway answers (system_responses.cpp).
  void handleSystemGatewayResponse(const gateway::AIResponse* response,
                                   const std::string& transcript,
                                   const std::vector<gatewayResolveAuthority>& authorities);
  bool executeSystemGatewayAction(const gateway::AIResponse& response,
                                  const std::vector<gatewayResolveAuthority>& authorities);
  bool storePendingSystemAction(const gateway::AIResponse& response,
                                const std::vector<gatewayResolveAuthority>& authorities);
  void expirePendingSystemAction(uint64_t id);
  void clearPendingSystemAction();
  void clearPendingSystemActionIf(uint64_t id);
  pendingSystemActionRead currentPendingSystemAction();
  pendingSystemActionTake takePendingSystemAction();
  pendingSystemActionStatus hasPendingSystemAction();
  bool handlePendingSystemConfirmationText(const std::string& text);
  bool handleSystemIntentWithTelemetry(const std::string& name, const std::string& arg,
                                       const std::string& scope,
                                       std::vector<gatewayResolveAuthority> authorities);
  std::pair<bool, bool> handleSystemIntentOutcome(const std::string& name, const std::string& arg,
                                                  const std::string& scope);
  std::map<std::string, systemIntentHandler> systemIntentHandlers();
  void markCurrentSystemActionFailed();
  void setVolumeAndSpeak(int64_t delta, const std::string& copyKey);
  void navigateAndSpeakWithParams(const std::string& page,
                                  const std::optional<nlohmann::json>& params,
                                  const std::string& copyKey);
  void handleVisionSetupIntent(const std::string& description);
  bool systemSequenceRunning();
  bool executeSettingsSearch(const std::string& name, const std::string& query,
                             const std::string& scope,
                             const std::vector<gatewayResolveAuthority>& authorities);
  void handleSearchSettingsIntent(const std::string& name, const std::string& arg,
                                  const std::string& scope);
  bool settingsSearchOriginCurrent(const settingsSearchSpeechOrigin& origin);
  bool settingsSearchSpeechCurrent(const settingsSearchSpeechOrigin& origin);
};

}  // namespace ombrel::engine
