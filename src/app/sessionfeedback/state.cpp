#include "app/sessionfeedback/state.h"

#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

std::string TimeText(const base::Time& t) {
  return base::FormatRFC3339Nano(t.IsZero() ? t.UTC() : t.Local());
}

void WritePayload(base::JsonWriter& w, const sessionFeedbackPayload& p) {
  w.BeginObject()
      .StringField("response_id", p.ResponseID)
      .IntField("rating", p.Rating)
      .StringField("feedback_text", p.FeedbackText, base::kOmitEmpty)
      .StringField("installation_id", p.InstallationID)
      .StringField("client_version", p.ClientVersion)
      .StringField("game_id", p.GameID)
      .StringField("speech_locale", p.SpeechLocale)
      .IntField("session_duration_seconds", p.SessionDurationSeconds)
      .StringField("lifecycle_stage", p.LifecycleStage)
      .IntField("starter_command_count", p.StarterCommandCount)
      .IntField("system_command_count", p.SystemCommandCount)
      .IntField("natural_command_attempt_count", p.NaturalAttemptCount)
      .IntField("resolver_success_count", p.ResolverSuccessCount)
      .IntField("executed_action_count", p.ExecutedActionCount)
      .IntField("failure_count", p.FailureCount)
      .BoolField("tts_enabled", p.TTSEnabled)
      .EndObject();
}

std::string Str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t Int(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

base::Result<base::Time> TimeOf(const json& j, const char* key) {
  const std::string text = Str(j, key);
  if (text.empty()) return base::Time();
  return base::ParseRFC3339(text);
}

sessionFeedbackPayload ReadPayload(const json& j) {
  sessionFeedbackPayload p;
  p.ResponseID = Str(j, "response_id");
  p.Rating = Int(j, "rating");
  p.FeedbackText = Str(j, "feedback_text");
  p.InstallationID = Str(j, "installation_id");
  p.ClientVersion = Str(j, "client_version");
  p.GameID = Str(j, "game_id");
  p.SpeechLocale = Str(j, "speech_locale");
  p.SessionDurationSeconds = Int(j, "session_duration_seconds");
  p.LifecycleStage = Str(j, "lifecycle_stage");
  p.StarterCommandCount = Int(j, "starter_command_count");
  p.SystemCommandCount = Int(j, "system_command_count");
  p.NaturalAttemptCount = Int(j, "natural_command_attempt_count");
  p.ResolverSuccessCount = Int(j, "resolver_success_count");
  p.ExecutedActionCount = Int(j, "executed_action_count");
  p.FailureCount = Int(j, "failure_count");
  auto tts = j.find("tts_enabled");
  p.TTSEnabled = tts != j.end() && tts->is_boolean() && tts->get<bool>();
  return p;
}

}  // namespace

std::string sessionFeedbackPayloadJson(const sessionFeedbackPayload& p) {
  base::JsonWriter w;
  WritePayload(w, p);
  return w.Finish().value_or("{}");
}

std::string sessionFeedbackStateJson(const sessionFeedbackState& s) {
  base::JsonWriter w;
  w.BeginObject()
      .IntField("version", s.Version)
      .StringField("installation_id", s.InstallationID)
      .StringField("last_shown_at", TimeText(s.LastShownAt))
      .StringField("last_outcome", s.LastOutcome, base::kOmitEmpty)
      .StringField("last_outcome_at", TimeText(s.LastOutcomeAt));
  if (s.Pending) {
    w.Key("pending");
    WritePayload(w, *s.Pending);
    w.StringField("pending_owner", s.PendingOwner, base::kOmitEmpty);
    if (!s.PendingAt.IsZero()) w.StringField("pending_at", TimeText(s.PendingAt));
  }
  w.EndObject();
  return w.Finish().value_or("{}");
}

base::Result<sessionFeedbackState> parseSessionFeedbackState(std::string_view bytes) {
  const json j = base::ParseJson(bytes);
  if (!j.is_object()) return base::Failf("session feedback state is not a JSON object");
  sessionFeedbackState s;
  s.Version = Int(j, "version");
  s.InstallationID = Str(j, "installation_id");
  s.LastShownAt = TRY(TimeOf(j, "last_shown_at"));
  s.LastOutcome = Str(j, "last_outcome");
  s.LastOutcomeAt = TRY(TimeOf(j, "last_outcome_at"));
  if (auto it = j.find("pending"); it != j.end() && it->is_object()) {
    s.Pending = ReadPayload(*it);
    s.PendingOwner = Str(j, "pending_owner");
    s.PendingAt = TRY(TimeOf(j, "pending_at"));
  }
  return s;
}

base::Error writeSessionFeedbackState(const std::filesystem::path& path, const sessionFeedbackState& s) {
  base::AtomicWriteOptions o;
  o.owner_only = true;
  o.kind = "session feedback";
  return base::WriteFileAtomic(path, sessionFeedbackStateJson(s), o);
}

}  // namespace ombrel::app
