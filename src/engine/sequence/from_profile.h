// A profile's stored sequence steps as runnable steps.
#pragma once

#include <string_view>
#include <vector>

#include "engine/records/sequence_records.h"

namespace ombrel::sequence {

std::vector<engine::SequenceRunStep> FromProfile(const std::vector<engine::ProfileStep>& steps);

// "LCTRL + + S" gives {"LCTRL", "S"}: parts split at "+", trimmed, empty ones dropped.
std::vector<std::string> splitProfileKeyCombo(std::string_view value);

}  // namespace ombrel::sequence
