// The exit interview: when the user quits, a sampling policy with cooldowns decides whether to
// hold the exit for a short rating. A submission is stored first and then sent; one that could
// not be sent goes again at the next start, for the account that made it only. The session's
// interactions are counted from the action log.
//
// mu_ guards every field; the onboarding, context, clock, sample and state-writer callbacks run
// under it, the show, quit and analytics callbacks after it is released.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/sessionfeedback/config.h"
#include "app/sessionfeedback/state.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "base/crypto/random.h"
#include "engine/records/action_log_entry.h"

namespace ombrel::app {

inline constexpr std::chrono::milliseconds kSessionFeedbackSendTimeout{1500};
// A pending submission whose account does not come back within this time is dropped; the same
// span as the cooldown after a submission.
inline constexpr std::chrono::hours kSessionFeedbackPendingRetention{720};

struct sessionFeedbackContext {
  std::string GameID;
  std::string SpeechLocale;
  bool TTSEnabled = false;
};

struct sessionFeedbackMetrics {
  int64_t MeaningfulInteractions = 0;
  int64_t StarterCommands = 0;
  int64_t SystemCommands = 0;
  int64_t NaturalAttempts = 0;
  int64_t ResolverSuccesses = 0;
  int64_t ExecutedActions = 0;
  int64_t Failures = 0;
  int64_t AdverseNaturalOutcomes = 0;
};

class sessionFeedbackTransport {
 public:
  virtual ~sessionFeedbackTransport() = default;
  virtual base::Error Send(const base::Context& ctx, const sessionFeedbackPayload& payload) = 0;
};

// POST "<base>/v1/session-feedback"; any 2xx is success, else "session feedback endpoint
// returned %d".
std::shared_ptr<sessionFeedbackTransport> NewHTTPSessionFeedbackTransport(
    std::string apiBaseURL, std::string version, std::function<std::string()> token,
    std::shared_ptr<base::HttpDoer> http);

struct SessionFeedbackCallbacks {
  std::function<bool()> onboarding{};  // the setup is "configured"
  std::function<sessionFeedbackContext()> context{};
  std::function<void()> show{};
  std::function<void()> quit{};
  // The quit is decided but runs only once the submitted feedback was sent.
  std::function<void()> ending{};
  std::function<void(const std::string& event)> analytics{};
};

struct SessionFeedbackOptions {
  std::filesystem::path statePath;
  std::string version;
  std::shared_ptr<sessionFeedbackTransport> transport;
  SessionFeedbackEnv env;                       // null: no variable is set
  base::Clock* clock = nullptr;                 // null: the system clock
  base::RandomSource* random = nullptr;         // null: the system's
  std::function<double()> sample;               // null: sessionFeedbackRandomSample
  std::function<base::Error(const std::filesystem::path&, const sessionFeedbackState&)> writeState;  // null: the file
  std::function<std::string()> owner;           // the account of a submission; null: "guest"
};

struct sessionFeedbackDecisionInputs {
  bool eligible = false;
  bool onboardingComplete = false;
  std::chrono::nanoseconds sessionDuration{0};
  int64_t meaningful = 0;
  int64_t naturalAttempts = 0;
  int64_t adverse = 0;
  std::string reason;
  double sample = 1;
  bool automated = false;
  bool forced = false;
};

double sessionFeedbackSampleRate(int64_t attempts, int64_t adverse, double base);
bool shouldShowSessionFeedback(const sessionFeedbackConfig& config, base::Time now, const sessionFeedbackState& state,
                               const sessionFeedbackDecisionInputs& in);
// Eight random bytes as a value in [0, 1); 1 when the source fails.
double sessionFeedbackRandomSample(base::RandomSource& random);

class SessionFeedbackService {
 public:
  // Reads the configuration and loads (or creates) the state file.
  explicit SessionFeedbackService(SessionFeedbackOptions options);
  // Waits for the send tasks.
  ~SessionFeedbackService();
  SessionFeedbackService(const SessionFeedbackService&) = delete;
  SessionFeedbackService& operator=(const SessionFeedbackService&) = delete;

  void configure(SessionFeedbackCallbacks callbacks);
  // The session starts; a pending submission of the current account is sent again.
  void start();
  void recordInteraction(const engine::ActionLogEntry& entry);
  // True while the prompt is open and holds the exit.
  bool requestExit(const std::string& reason);
  bool handleWindowClose();
  bool isPromptOpen();
  base::Error Submit(int64_t rating, const std::string& text);
  void Skip();

  // For tests.
  void Flush();
  sessionFeedbackMetrics metrics();
  sessionFeedbackState state();
  const sessionFeedbackConfig& config() const { return config_; }

 private:
  void load();
  base::Time now() const;
  bool writeLocked();
  void sendInBackground(sessionFeedbackPayload payload, bool quitAfter);
  void clearPending(const sessionFeedbackPayload& sent);

  const std::filesystem::path statePath_;
  const std::string version_;
  const sessionFeedbackConfig config_;
  const std::shared_ptr<sessionFeedbackTransport> transport_;
  base::Clock* const clock_;
  base::RandomSource* const random_;
  std::function<double()> sample_;
  std::function<base::Error(const std::filesystem::path&, const sessionFeedbackState&)> writeState_;
  std::function<std::string()> owner_;

  std::mutex mu_;
  sessionFeedbackState state_;
  sessionFeedbackMetrics metrics_;
  base::Time startedAt_;
  SessionFeedbackCallbacks callbacks_;
  bool promptOpen_ = false;
  bool resolved_ = false;
  bool stateDurable_ = false;
  bool keepDamagedFile_ = false;  // set aside failed: this run never writes the file
  std::set<std::string> countedNaturalOutcomes_;

  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
};

}  // namespace ombrel::app
