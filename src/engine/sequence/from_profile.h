// A profile's stored sequence steps as runnable steps.
#pragma once

#include <string_view>
#include <vector>

#include "engine/records/sequence_records.h"

namespace ombrel::sequence {

std::vector<engine::SequenceRunStep> FromProfile(const std::vector<engine::ProfileStep>& steps);

}  // namespace ombrel::sequence
