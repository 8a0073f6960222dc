#include <chrono>

#include "app/profiles/profile.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"

namespace ombrel::app {

bool isCustomGameID(std::string_view game_id) {
  std::string_view id = base::TrimUnicodeSpace(game_id);
  return id.empty() || id == "custom";
}

bool isCustomProfile(const Profile& p) { return isCustomGameID(p.GameID); }

std::string profileTimestampAt(const base::Time& t) { return base::FormatRFC3339Nano(t.Local()); }

std::string profileTimestamp() {
  return profileTimestampAt(base::Time::FromTimePoint(std::chrono::system_clock::now()));
}

std::string generateUUID() {
  // The system's random source does not fail short of a broken kernel; an identifier the store
  // could not tell apart from another would be worse than stopping.
  base::Result<std::string> id = base::NewUUID();
  if (!id) std::abort();
  return *id;
}

bool manualCommandsEqual(const std::vector<ManualCommand>& a, const std::vector<ManualCommand>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const ManualCommand &x = a[i], &y = b[i];
    if (x.ID != y.ID || x.Phrase != y.Phrase || x.Action != y.Action ||
        x.ActionType != y.ActionType || x.InputKind != y.InputKind ||
        x.TtsResponse != y.TtsResponse || x.Enabled != y.Enabled || x.Aliases != y.Aliases) {
      return false;
    }
  }
  return true;
}

bool learnedCommandsEqual(const std::vector<LearnedCommand>& a, const std::vector<LearnedCommand>& b) {
  return a == b;
}

bool profileCommandsChanged(const Profile& a, const Profile& b) {
  return !manualCommandsEqual(a.ManualCommands, b.ManualCommands) ||
         !learnedCommandsEqual(a.LearnedCommands, b.LearnedCommands) ||
         static_cast<const std::vector<std::string>&>(a.AlwaysConfirmActions) !=
             static_cast<const std::vector<std::string>&>(b.AlwaysConfirmActions);
}

base::Error validateSequenceCommandDuration(const Sequence& s) {
  for (size_t i = 0; i < s.Steps.size(); ++i) {
    const SequenceStep& step = s.Steps[i];
    if (step.Type != "keypress") continue;
    const int64_t d = step.Duration;
    if (d == 0 || (d >= kKeypressHoldMinMs && d <= kKeypressHoldMaxMs)) continue;
    return base::Error::Format(
        "sequence {} step {} keypress duration must be 0 or between {} and {} milliseconds",
        base::Quote(s.Name), i + 1, kKeypressHoldMinMs, kKeypressHoldMaxMs);
  }
  return {};
}

}  // namespace ombrel::app
