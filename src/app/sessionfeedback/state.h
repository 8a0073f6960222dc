// "session_feedback.json": the installation's random ID, the last prompt and its outcome (for
// the cooldowns) and the submission not yet accepted, with the account it belongs to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/time/time.h"

namespace ombrel::app {

inline constexpr std::string_view kSessionFeedbackFile = "session_feedback.json";

struct sessionFeedbackPayload {
  std::string ResponseID;
  int64_t Rating = 0;
  std::string FeedbackText;  // omitted when empty
  std::string InstallationID;
  std::string ClientVersion;
  std::string GameID;
  std::string SpeechLocale;
  int64_t SessionDurationSeconds = 0;
  std::string LifecycleStage = "unknown";
  int64_t StarterCommandCount = 0;
  int64_t SystemCommandCount = 0;
  int64_t NaturalAttemptCount = 0;
  int64_t ResolverSuccessCount = 0;
  int64_t ExecutedActionCount = 0;
  int64_t FailureCount = 0;
  bool TTSEnabled = false;

  // Two payloads of one identity are the same submission.
  bool SameSubmission(const sessionFeedbackPayload& o) const {
    return InstallationID == o.InstallationID && ResponseID == o.ResponseID;
  }
};

struct sessionFeedbackState {
  int64_t Version = 1;
  std::string InstallationID;
  base::Time LastShownAt;
  std::string LastOutcome;  // "skipped" or "submitted"; omitted when empty
  base::Time LastOutcomeAt;
  std::optional<sessionFeedbackPayload> Pending;
  // Whose submission it is ("user:<id>" or "guest") and when it was made: it is sent again
  // only for that owner, and dropped once too old.
  std::string PendingOwner;
  base::Time PendingAt;
};

// Compact JSON in the file's key order.
std::string sessionFeedbackPayloadJson(const sessionFeedbackPayload& p);
std::string sessionFeedbackStateJson(const sessionFeedbackState& s);
base::Result<sessionFeedbackState> parseSessionFeedbackState(std::string_view bytes);

// Written to "<path>.tmp" (0600, the folder created 0700) and renamed over the path.
base::Error writeSessionFeedbackState(const std::filesystem::path& path, const sessionFeedbackState& s);

}  // namespace ombrel::app
