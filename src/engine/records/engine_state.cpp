#include "engine/records/engine_state.h"

#include <array>
#include <utility>

namespace ombrel::engine {
namespace {

constexpr std::array<std::pair<EngineState, std::string_view>, 8> kNames{{
    {EngineState::kIdle, "idle"},
    {EngineState::kListening, "listening"},
    {EngineState::kRecording, "recording"},
    {EngineState::kProcessing, "processing"},
    {EngineState::kConfirming, "confirming"},
    {EngineState::kExecuting, "executing"},
    {EngineState::kSpeaking, "speaking"},
    {EngineState::kQuickReactAnnouncing, "quick_react_announcing"},
}};

}  // namespace

std::string_view EngineStateName(EngineState s) {
  for (const auto& [state, name] : kNames) {
    if (state == s) return name;
  }
  return "idle";  // unreachable for a valid enumerator
}

std::optional<EngineState> ParseEngineState(std::string_view name) {
  for (const auto& [state, n] : kNames) {
    if (n == name) return state;
  }
  return std::nullopt;
}

}  // namespace ombrel::engine
