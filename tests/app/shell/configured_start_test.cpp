// The configured setup's engine start: once at start-up, then at each account change until a
// start succeeds for a setup that held still; a start for a changed setup is stopped again.
#include "app/shell/lifecycle/configured_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/settings.h"

namespace ombrel::app {
namespace {

struct Fixture {
  std::string setupState{kSetupStateConfigured};
  std::string mic = "mic-1";
  std::vector<std::string> calls;
  std::vector<base::Error> startResults, stopResults;
  std::function<void()> listener;
  bool unsubscribed = false;
  std::function<void()> duringStart;

  ConfiguredStartDeps Deps(bool withAccount = true) {
    ConfiguredStartDeps d;
    if (withAccount) {
      d.addAccountListener = [this](std::function<void()> fn) -> Unsubscribe {
        listener = std::move(fn);
        return [this] { unsubscribed = true; };
      };
    }
    d.reconcileLegacySetup = [this] {
      calls.push_back("reconcile");
      return base::Error{};
    };
    d.setupState = [this] { return setupState; };
    d.setupAuthority = [this] { return std::pair{setupState, mic}; };
    d.start = [this] {
      calls.push_back("start");
      if (duringStart) duringStart();
      base::Error r = startResults.empty() ? base::Error{} : startResults.front();
      if (!startResults.empty()) startResults.erase(startResults.begin());
      return r;
    };
    d.stop = [this] {
      calls.push_back("stop");
      base::Error r = stopResults.empty() ? base::Error{} : stopResults.front();
      if (!stopResults.empty()) stopResults.erase(stopResults.begin());
      return r;
    };
    return d;
  }
};

TEST(ConfiguredStartTest, AFailedStartIsRetriedAtEachAccountChangeUntilOneHolds) {
  Fixture f;
  f.startResults = {base::Error::New("sign in first"), base::Error::New("still not")};
  auto s = startVoiceEngineForConfiguredSetup(f.Deps());
  ASSERT_TRUE(s);
  EXPECT_FALSE(ConfiguredStartSucceeded(*s));
  ASSERT_TRUE(f.listener);
  f.listener();
  EXPECT_FALSE(f.unsubscribed);
  f.listener();
  EXPECT_TRUE(ConfiguredStartSucceeded(*s));
  EXPECT_TRUE(f.unsubscribed);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"reconcile", "start", "reconcile", "start", "reconcile", "start"}));
}

TEST(ConfiguredStartTest, ASetupThatIsNotConfiguredNeverStartsAndKeepsListening) {
  for (const std::string& state : {std::string(kSetupStateNotStarted), std::string(kSetupStateDeferred)}) {
    Fixture f;
    f.setupState = state;
    auto s = startVoiceEngineForConfiguredSetup(f.Deps());
    f.listener();
    EXPECT_EQ(f.calls, (std::vector<std::string>{"reconcile", "reconcile"})) << state;
    EXPECT_FALSE(f.unsubscribed);
  }
}

TEST(ConfiguredStartTest, AMicrophoneChangedDuringTheStartStopsTheEngineAndTriesAgainLater) {
  Fixture f;
  f.duringStart = [&] { f.mic = "mic-2"; };
  f.stopResults = {base::Error::New("busy")};
  auto s = startVoiceEngineForConfiguredSetup(f.Deps());
  EXPECT_FALSE(ConfiguredStartSucceeded(*s));
  // The failed stop is retried first at the next account change; then a start for the new
  // microphone holds.
  f.duringStart = nullptr;
  f.listener();
  EXPECT_TRUE(ConfiguredStartSucceeded(*s));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"reconcile", "start", "stop", "stop", "reconcile", "start"}));
}

TEST(ConfiguredStartTest, WithoutAnAccountServiceOneAttemptIsMade) {
  Fixture f;
  f.startResults = {base::Error::New("no models")};
  auto s = startVoiceEngineForConfiguredSetup(f.Deps(false));
  EXPECT_FALSE(f.listener);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"reconcile", "start"}));
}

}  // namespace
}  // namespace ombrel::app
