// A call of the UI that arrives while the services still start waits for the start-up gate,
// whatever its result; unbound objects' fallbacks answer at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/shell/lifecycle/startup_call_hold.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Held {
  platform::BridgeTable table;
  StartupGate gate;
  std::atomic<bool> ran{false};
  explicit Held(std::chrono::nanoseconds longest = kLongestStartupHold) {
    table.Bind("SettingsService", "UpdateSettings", [this](const json& args) -> base::Result<json> {
      ran = true;
      return args;
    });
    table.BindFallback("UpdateService", [](const json&) -> base::Result<json> {
      return base::Failf("not available in this build");
    });
    HoldBridgeCallsUntilStarted(table, gate, longest);
  }
};

TEST(StartupCallHoldTest, ACallRunsOnlyOnceTheGateHasFinished) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "start-up failed" : "start-up ready");
    Held h;
    auto call = std::async(std::launch::async,
                           [&] { return h.table.Call("SettingsService", "UpdateSettings", json{1}); });
    EXPECT_EQ(call.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(h.ran);
    h.gate.Finish(failed ? base::Error::New("initialize native voice services: no audio") : base::Error());
    auto result = call.get();
    ASSERT_TRUE(result) << result.error().Message();
    EXPECT_EQ(*result, json{1});  // the handler's own answer, not the gate's
    EXPECT_TRUE(h.ran);
  }
}

// A start-up that never finishes (a question to the user left open) must not keep the call,
// and the bridge thread it runs on, for ever.
TEST(StartupCallHoldTest, AHeldCallGivesUpAfterTheLongestHold) {
  Held h(100ms);
  auto call = std::async(std::launch::async,
                         [&] { return h.table.Call("SettingsService", "UpdateSettings", json{1}); });
  const bool gaveUp = call.wait_for(10s) == std::future_status::ready;
  h.gate.Finish({});  // too late for the held call: its method must not run
  auto result = call.get();
  EXPECT_TRUE(gaveUp);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), kStillStarting);
  EXPECT_FALSE(h.ran);
}

TEST(StartupCallHoldTest, FallbacksAndUnknownMethodsAnswerAtOnce) {
  Held h;
  auto fallback = h.table.Call("UpdateService", "CheckForUpdates", json::array());
  ASSERT_FALSE(fallback);
  EXPECT_EQ(fallback.error().Message(), "not available in this build");
  EXPECT_FALSE(h.table.Call("SettingsService", "Nope", json::array()));
}

}  // namespace
}  // namespace ombrel::app
