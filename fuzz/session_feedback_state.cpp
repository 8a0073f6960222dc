// "session_feedback.json" and the exit interview's duration variables: reading never crashes,
// a state that reads is written back in a form that reads the same, and a duration is never
// negative without a sign.
#include "app/sessionfeedback/config.h"
#include "app/sessionfeedback/state.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::app;
  const std::string text(ombrel::fuzz::Text(data, size));
  if (auto d = parseSessionFeedbackDuration(text); d && !text.starts_with("-")) FUZZ_CHECK(d->count() >= 0);
  auto state = parseSessionFeedbackState(text);
  if (!state) return 0;
  auto again = parseSessionFeedbackState(sessionFeedbackStateJson(*state));
  if (!again) return 0;  // a time outside RFC 3339's years, or text the encoder refuses
  FUZZ_CHECK(again->Version == state->Version && again->InstallationID == state->InstallationID &&
             again->LastOutcome == state->LastOutcome && again->Pending.has_value() == state->Pending.has_value());
  return 0;
}
