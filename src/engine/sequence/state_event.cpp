#include "engine/sequence/state_event.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "engine/json/json_records.h"

namespace ombrel::sequence {

Executor::ProgressFunc SequenceStateEvents(
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit) {
  return [emit = std::move(emit)](const engine::SequenceState& state) {
    if (!emit) return;
    base::Result<std::string> bytes = engine::ToJson(state);
    if (!bytes) return;
    emit(kSequenceStateEvent, nlohmann::json::parse(*bytes));
  };
}

}  // namespace ombrel::sequence
