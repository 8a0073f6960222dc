// The engine's state machine values and the snapshot the UI receives with every change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

// The pipeline is always in exactly one of these states; their text form is what the UI and
// the tray see.
enum class EngineState {
  kIdle,
  kListening,
  kRecording,
  kProcessing,
  kConfirming,
  kExecuting,
  kSpeaking,
  kQuickReactAnnouncing,
};

// "idle", "listening", "recording", "processing", "confirming", "executing", "speaking",
// "quick_react_announcing".
std::string_view EngineStateName(EngineState s);
// The state for its text form; none for any other text (compared exactly).
std::optional<EngineState> ParseEngineState(std::string_view name);

// Payload of "ombrel:engine-state" and the result of GetState.
struct VoiceEngineState {
  EngineState State = EngineState::kIdle;
  double AudioLevel = 0;  // last capture level, RMS 0..1
  std::string PartialText{};
  std::string FinalText{};
  std::string ActiveProfileID{};
  bool ModelsLoaded = false;  // always true in snapshots of a pipeline
  // Empty or "no_sound" (a push-to-talk press that delivered no loud sample).
  std::string InputWarning{};
};

// The one value InputWarning takes besides empty.
inline constexpr std::string_view kInputWarningNoSound = "no_sound";

void WriteJson(base::JsonWriter& w, const VoiceEngineState& v);

}  // namespace ombrel::engine

template <>
struct fmt::formatter<ombrel::engine::EngineState> : fmt::formatter<std::string_view> {
  auto format(ombrel::engine::EngineState s, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(ombrel::engine::EngineStateName(s), ctx);
  }
};
