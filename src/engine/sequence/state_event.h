// The UI follows a running sequence through one event per progress report.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "engine/sequence/executor.h"

namespace ombrel::sequence {

inline constexpr char kSequenceStateEvent[] = "ombrel:sequence-state";

// A progress callback for NewExecutor that sends every report as "ombrel:sequence-state"
// with the state's UI form (name, stepIndex, stepCount, status).
Executor::ProgressFunc SequenceStateEvents(
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit);

}  // namespace ombrel::sequence
