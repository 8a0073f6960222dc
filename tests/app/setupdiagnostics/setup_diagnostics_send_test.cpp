// What is recorded, what the status PUT carries, and what a change of account, session or
// sharing decision does to an observation on its way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/time/time.h"
#include "setup_diagnostics_harness.h"

namespace ombrel::app::testing {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using ::testing::UnorderedElementsAre;

using SetupDiagnosticsTest = SetupDiagnosticsHarness;

nlohmann::json Body(const SeenRequest& r) { return nlohmann::json::parse(r.body); }

TEST_F(SetupDiagnosticsTest, OnlyKnownStagesAndBlockersOfAReportableVersionAreRecorded) {
  struct Case {
    std::string stage, blocker, version;
    std::optional<std::string> sent_version;  // none: nothing recorded
  } cases[] = {
      {"welcome", "none", "0.46.25", std::nullopt},
      {"audio", "unknown_error", "0.46.25", std::nullopt},
      {"audio", "none", "", "0.0.0-dev"},
      {"audio", "none", "  0.46.25-beta.1\n", "0.46.25-beta.1"},
      {"audio", "none", "1.2.3.4.5", std::nullopt},
      {"audio", "none", "12345.0.0", std::nullopt},
      {"complete", "bindings_unavailable", "0.46.25", "0.46.25"},
  };
  SignedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage + " " + c.blocker + " " + c.version);
    const size_t before = Puts().size();
    SetupDiagnosticsOptions o = DiagOptions();
    o.version = c.version;
    SetupDiagnosticsService& d = Diagnostics(o);
    d.applyPreference({true, 7, 2, "granted"});
    d.recordStatus("user-1", c.stage, c.blocker);
    if (!c.sent_version) {
      EXPECT_FALSE(d.pending());
      diag_.reset();  // joins any sender
      EXPECT_EQ(Puts().size(), before);
      continue;
    }
    ASSERT_TRUE(WaitForPuts(before + 1));
    EXPECT_EQ(Body(Puts().back())["app_version"], *c.sent_version);
    EXPECT_EQ(Body(Puts().back())["stage"], c.stage);
  }
}

TEST_F(SetupDiagnosticsTest, ThePutCarriesOnlyTheLatestObservationWithTheSessionToken) {
  SetupDiagnosticsService& d = Sharing();
  // Two reports while the first is on its way: the later one replaces the earlier.
  ASSERT_TRUE(OneOnItsWayOneWaiting(d, "audio"));
  clock_.Advance(std::chrono::seconds(3));
  d.recordStatus("user-1", "profile", "audio_unavailable");
  Release();
  ASSERT_TRUE(WaitForPuts(2));
  ASSERT_TRUE(SenderIdle());
  diag_.reset();

  std::vector<SeenRequest> puts = Puts();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(Body(puts[0])["stage"], "account");
  const SeenRequest& put = puts[1];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.Header("authorization"), "Bearer tok-1");
  EXPECT_EQ(put.Header("content-type"), "application/json");
  nlohmann::json body = Body(put);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_THAT(keys, UnorderedElementsAre("epoch", "schema_version", "stage", "blocker",
                                         "app_version", "observed_at"));
  EXPECT_EQ(body["epoch"], 7);
  EXPECT_EQ(body["schema_version"], 1);
  EXPECT_EQ(body["stage"], "profile");
  EXPECT_EQ(body["blocker"], "audio_unavailable");
  EXPECT_EQ(body["app_version"], "0.46.25");
  auto observed = base::ParseRFC3339(body["observed_at"].get<std::string>());
  ASSERT_TRUE(observed);
  EXPECT_EQ(*observed, base::Time::FromTimePoint(clock_.WallNow()));
}

TEST_F(SetupDiagnosticsTest, NothingIsRecordedWithoutTheCurrentAccountSharingAndTheGate) {
  enum class Gate { kAllowed, kRefused, kUnset };
  struct Case {
    const char* name;
    bool signed_in;
    bool enabled;
    Gate gate;
    const char* account;
    bool recorded;
  } cases[] = {
      {"signed in, sharing, allowed", true, true, Gate::kAllowed, "user-1", true},
      {"signed out", false, true, Gate::kAllowed, "user-1", false},
      {"another account's report", true, true, Gate::kAllowed, "user-2", false},
      {"no account named", true, true, Gate::kAllowed, "", false},
      {"sharing off", true, false, Gate::kAllowed, "user-1", false},
      {"gate refuses", true, true, Gate::kRefused, "user-1", false},
      {"no gate", true, true, Gate::kUnset, "user-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.signed_in) {
      SignedIn();
    } else {
      Restart();
    }
    const size_t before = Puts().size();
    SetupDiagnosticsService& d = Diagnostics();
    allowed_ = c.gate == Gate::kAllowed;
    if (c.gate == Gate::kUnset) d.setUsageAllowed(nullptr);
    d.applyPreference({c.enabled, 7, 2, "granted"});
    d.recordStatus(c.account, "audio", "none");
    if (c.recorded) {
      ASSERT_TRUE(WaitForPuts(before + 1));
    }
    diag_.reset();
    EXPECT_EQ(Puts().size(), before + (c.recorded ? 1 : 0));
    allowed_ = true;
  }
}

TEST_F(SetupDiagnosticsTest, GuestModeRecordsNothing) {
  Restart().ContinueAsGuest();
  SetupDiagnosticsService& d = Diagnostics();
  d.applyPreference({true, 7, 2, "granted"});
  d.recordStatus("", "audio", "none");
  d.recordStatus("user-1", "audio", "none");
  EXPECT_FALSE(d.pending());
  diag_.reset();
  EXPECT_TRUE(Puts().empty());
}

TEST_F(SetupDiagnosticsTest, AnAccountChangeDuringASendCancelsItAndDropsWhatWaits) {
  struct Case {
    const char* name;
    std::function<void(AuthService&)> change;
    bool signed_in_after;
  } cases[] = {
      {"sign-out", [](AuthService& s) { ASSERT_TRUE(s.Logout().Success); }, false},
      {"another account",
       [](AuthService& s) { ASSERT_TRUE(s.Login("bob@example.com", "hunter2").Success); }, true},
  };
  api_.AddAccount({"user-2", "bob@example.com", "Bob", "hunter2"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupDiagnosticsService& d = Sharing();
    const size_t before = Puts().size();
    const uint64_t revision = d.revision();
    ASSERT_TRUE(OneOnItsWayOneWaiting(d, "audio"));
    c.change(*service_);
    // The request is cut short while the server still holds it, and what waited goes with it.
    ASSERT_TRUE(SenderIdle());
    EXPECT_GT(d.revision(), revision);
    EXPECT_EQ(d.preference(), SetupDiagnosticsPreference{});
    d.recordStatus("user-1", "audio", "none");
    d.recordStatus("user-2", "audio", "none");
    EXPECT_FALSE(d.pending()) << "sharing is off until a preference for the new account";
    Release();
    if (c.signed_in_after) {
      d.applyPreference({true, 9, 2, "granted"});
      d.recordStatus("user-2", "bindings", "none");
      ASSERT_TRUE(WaitForPuts(before + 2));
      EXPECT_EQ(Puts().back().Header("authorization"),
                "Bearer " + service_->currentSessionOrigin().token);
      EXPECT_EQ(Body(Puts().back())["stage"], "bindings");
      EXPECT_EQ(Body(Puts().back())["epoch"], 9);
    }
    diag_.reset();
    EXPECT_EQ(Puts().size(), before + (c.signed_in_after ? 2 : 1));
  }
}

TEST_F(SetupDiagnosticsTest, ASessionRefreshOfTheSameAccountSendsTheWaitingOneOnceWithTheNewToken) {
  SetupDiagnosticsService& d = Sharing();
  ASSERT_TRUE(OneOnItsWayOneWaiting(d, "readiness"));
  // A new session of the same user: sharing stays on, and what waits goes with the new token.
  ASSERT_TRUE(service_->Login("ada@example.com", "correct horse").Success);
  Release();
  ASSERT_TRUE(WaitForPuts(2));
  ASSERT_TRUE(SenderIdle());
  diag_.reset();
  std::vector<SeenRequest> puts = Puts();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].Header("authorization"), "Bearer tok-2");
  EXPECT_EQ(puts[0].Header("authorization"), "Bearer tok-1");
  EXPECT_EQ(Body(puts[1])["stage"], "readiness");
  EXPECT_EQ(Body(puts[1])["epoch"], 7);
}

TEST_F(SetupDiagnosticsTest, AnObservationOlderThanFiveMinutesIsDropped) {
  struct Case {
    nanoseconds wait;
    bool sent;
  } cases[] = {{minutes(5), true}, {minutes(5) + nanoseconds(1), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait.count());
    SetupDiagnosticsService& d = Sharing();
    const size_t before = Puts().size();
    ASSERT_TRUE(OneOnItsWayOneWaiting(d, "audio"));
    clock_.Advance(c.wait);
    Release();
    ASSERT_TRUE(WaitForPuts(before + (c.sent ? 2 : 1)));
    ASSERT_TRUE(SenderIdle());
    EXPECT_TRUE(d.preference().Enabled);
    diag_.reset();
    EXPECT_EQ(Puts().size(), before + (c.sent ? 2 : 1));
  }
}

TEST_F(SetupDiagnosticsTest, AFailedOrRefusedSendSwitchesSharingOffUntilAPreferenceAgain) {
  struct Case {
    const char* name;
    int status;
    std::string reply;
    bool hang;  // no answer within the request's deadline
  } cases[] = {
      {"accepted false", 200, R"({"accepted":false})", false},
      {"accepted as text", 200, R"({"accepted":"true"})", false},
      {"no JSON", 200, "ok", false},
      {"server error", 500, R"({"error":"boom"})", false},
      {"deadline", 200, R"({"accepted":true})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedIn();
    SetupDiagnosticsOptions o = DiagOptions();
    o.request_timeout = std::chrono::milliseconds(200);
    SetupDiagnosticsService& d = Diagnostics(o);
    d.applyPreference({true, 7, 2, "granted"});
    const size_t before = Puts().size();
    Reply(c.status, c.reply);
    if (c.hang) HoldPuts(1);
    d.recordStatus("user-1", "account", "none");
    ASSERT_TRUE(WaitForPuts(before + 1));
    ASSERT_TRUE(Eventually([&] { return !d.preference().Enabled; }));
    Release();
    d.recordStatus("user-1", "audio", "none");
    EXPECT_FALSE(d.pending());

    Reply(200, R"({"accepted":true})");
    d.applyPreference({true, 7, 2, "granted"});
    d.recordStatus("user-1", "audio", "none");
    ASSERT_TRUE(WaitForPuts(before + 2));
    ASSERT_TRUE(SenderIdle());
    EXPECT_TRUE(d.preference().Enabled);
    diag_.reset();
    EXPECT_EQ(Puts().size(), before + 2);
  }
}

TEST_F(SetupDiagnosticsTest, AnEpochChangeOrAStopDropsTheSendAndWhatWaits) {
  struct Case {
    const char* name;
    std::function<void(SetupDiagnosticsService&)> act;
    bool waiting_sent;
    bool enabled_after;
  } cases[] = {
      {"same epoch",
       [](SetupDiagnosticsService& d) { d.applyRefreshedPreference({true, 7, 3, "granted"}); },
       true, true},
      {"new epoch",
       [](SetupDiagnosticsService& d) { d.applyRefreshedPreference({true, 8, 3, "granted"}); },
       false, true},
      {"stop", [](SetupDiagnosticsService& d) { d.stopSharing(); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupDiagnosticsService& d = Sharing();
    const size_t before = Puts().size();
    const uint64_t revision = d.revision();
    ASSERT_TRUE(OneOnItsWayOneWaiting(d, "audio"));
    c.act(d);
    EXPECT_EQ(d.preference().Enabled, c.enabled_after);
    if (c.waiting_sent) {
      EXPECT_EQ(d.revision(), revision);
      Release();
      ASSERT_TRUE(WaitForPuts(before + 2));
      EXPECT_EQ(Body(Puts().back())["stage"], "audio");
    } else {
      EXPECT_GT(d.revision(), revision);
      EXPECT_FALSE(d.pending());
      // The held request was cut short: a new report goes out while the server still holds it.
      d.applyPreference({true, 8, 3, "granted"});
      d.recordStatus("user-1", "bindings", "none");
      ASSERT_TRUE(WaitForPuts(before + 2));
      EXPECT_EQ(Body(Puts().back())["stage"], "bindings");
      EXPECT_EQ(Body(Puts().back())["epoch"], 8);
      Release();
    }
    ASSERT_TRUE(SenderIdle());
    diag_.reset();
    EXPECT_EQ(Puts().size(), before + 2);
  }
}

}  // namespace
}  // namespace ombrel::app::testing
