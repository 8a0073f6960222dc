// Hold times of bindings, stored in profiles.
#pragma once

#include <cstdint>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

// Zero or less takes the default; execution clamps them (10..250, 20..1000, 250..10000).
struct BindingExecutionTimings {
  int64_t InstantPressMs = 0;  // "instantPressMs", default 25
  int64_t ShortPressMs = 0;    // "shortPressMs", default 80
  int64_t LongPressMs = 0;     // "longPressMs", default 2000
};

void WriteJson(base::JsonWriter& w, const BindingExecutionTimings& v);
base::Error ReadJson(const nlohmann::json& j, BindingExecutionTimings& out);

}  // namespace ombrel::engine
