// Timed sequences: the steps a profile stores, the run handed to the sequence runner, and the
// progress shown in the UI.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/execution/action_execution_scope.h"
#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

struct ProfileStep {
  std::string Type{};
  std::string Value{};
  std::string InputKind{};
  int64_t Duration = 0;  // ms
  std::map<std::string, std::string> Args{};
};

struct SequenceRunStep {
  std::string Type{};
  std::string ActionID{};
  std::vector<std::string> Keys{};
  int64_t DurationMs = 0;
  std::string Text{};
  int64_t TimeoutMs = 0;
  double Value = 0;
  std::string Smoothing{};
};

struct SequenceRun {
  std::string Name{};
  std::vector<SequenceRunStep> Steps{};
  std::shared_ptr<ActionExecutionScope> Execution{};  // not serialised
};

struct SequenceState {
  std::string Name{};     // "name"
  int64_t StepIndex = 0;  // "stepIndex"
  int64_t StepCount = 0;  // "stepCount"
  std::string Status{};   // "status"
};

void WriteJson(base::JsonWriter& w, const SequenceState& v);

}  // namespace ombrel::engine
