// The one-time gateway command test's answer, as the UI reads it: the defaults, what the
// gateway's proposal matched or why it was refused, and the error of a test that did not run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::app {

struct gatewayTestResult {
  std::string Action{};
  std::string ActionType{};
  std::vector<std::string> Actions{};  // a matched composite's two bindings
  double Confidence = 0;
  std::string Description{};
  std::optional<std::string> Error{};
  bool Matched = false;
  std::string PolicyBlocked{};
  std::optional<bool> ReadyTestAttempted{};  // set by onboarding's ready test
  std::string RecoveryTarget{};
  std::optional<bool> SaveSequence{};
  std::string SequenceSteps{};  // a matched sequence's steps as an encoded JSON list
  std::string Source = "gateway";
  std::string TTSText{};
  std::string Type{};
};

void WriteJson(base::JsonWriter& w, const gatewayTestResult& v);

// "matched", "action", "actionType", "source" ("gateway"), "confidence", "type".
gatewayTestResult gatewayTestDefaults();
// The defaults with "error".
gatewayTestResult gatewayTestFailure(const std::string& message);

}  // namespace ombrel::app
