#include "engine/records/engine_state.h"

#include <gtest/gtest.h>

namespace ombrel::engine {
namespace {

TEST(EngineState, NamesRoundTripAndUnknownTextIsRefused) {
  const std::pair<EngineState, const char*> cases[] = {
      {EngineState::kIdle, "idle"},
      {EngineState::kListening, "listening"},
      {EngineState::kRecording, "recording"},
      {EngineState::kProcessing, "processing"},
      {EngineState::kConfirming, "confirming"},
      {EngineState::kExecuting, "executing"},
      {EngineState::kSpeaking, "speaking"},
      {EngineState::kQuickReactAnnouncing, "quick_react_announcing"},
  };
  for (const auto& [state, name] : cases) {
    EXPECT_EQ(EngineStateName(state), name);
    EXPECT_EQ(ParseEngineState(name), state) << name;
    EXPECT_EQ(fmt::format("{}", state), name);
  }
  EXPECT_FALSE(ParseEngineState("Idle").has_value());
  EXPECT_FALSE(ParseEngineState("").has_value());
}

}  // namespace
}  // namespace ombrel::engine
