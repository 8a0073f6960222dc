// The command dry run: signed out only manual commands answer (a miss asks the user to sign
// in); signed in the full local resolver answers for the profile named; profiles are looked up
// for the viewer in both modes.
#include <gtest/gtest.h>

#include "app/voiceengine/profile/policy_refresh_fakes.h"
#include "app/voiceengine/service_test_peer.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

Profile Hangar(std::string id = "p1") {
  Profile p{.ID = std::move(id), .Name = "Hangar"};
  p.ManualCommands = {{.ID = "m1", .Phrase = "gear down", .Action = "landing_gear", .ActionType = "single_action",
                       .TtsResponse = "Gear coming down", .Enabled = true}};
  p.Sequences = {{.ID = "s1", .Name = "Landing", .TriggerPhrase = "prepare for landing", .Source = "manual",
                  .Enabled = true}};
  return p;
}

struct DryRun : vetest::PolicyRuntime {
  DryRun() {
    VoiceEngineServiceTestPeer::wiring(svc).configDirOverride = dir.path() / "config";
    Add(Hangar());
    profiles->activeID = "p1";
  }
  size_t SignInEvents() {
    const auto payloads = shell.Payloads("ombrel:natural-command-sign-in-required");
    for (const json& p : payloads) {
      EXPECT_EQ(p, (json{{"reason", "manual_action_not_found"}, {"source", "natural_command"}}));
    }
    return payloads.size();
  }
};

TEST(DryRunCommandTest, SignedOutOnlyManualCommandsAnswer) {
  DryRun f;
  f.account->SignOut();
  json r = f.svc.DryRunCommand("gear down", "");
  EXPECT_EQ(r["matched"], true) << r.dump();
  EXPECT_EQ(r["source"], "manual");
  EXPECT_EQ(r["action"], "landing_gear");
  EXPECT_EQ(r["ttsText"], "Gear coming down");
  EXPECT_FALSE(r.contains("error"));
  EXPECT_EQ(f.SignInEvents(), 0u);

  // Only a sequence trigger would match it.
  r = f.svc.DryRunCommand("prepare for landing", "p1");
  EXPECT_EQ(r["matched"], false);
  EXPECT_EQ(r["error"], "No manual action found");
  EXPECT_FALSE(r.contains("ttsText"));
  EXPECT_EQ(f.SignInEvents(), 1u);

  EXPECT_EQ(f.svc.DryRunCommand("gear down", "nope")["error"], "No active profile");
}

TEST(DryRunCommandTest, SignedInSequenceTriggersAnswerToo) {
  DryRun f;
  const json r = f.svc.DryRunCommand("prepare for landing", "");
  EXPECT_EQ(r["matched"], true) << r.dump();
  EXPECT_EQ(r["actionType"], "sequence");
  EXPECT_FALSE(r.contains("error"));
  EXPECT_EQ(f.SignInEvents(), 0u);
}

// Another account's profile cannot be probed, signed in or out.
TEST(DryRunCommandTest, AnotherAccountsProfileIsNotFound) {
  DryRun f;
  Profile theirs = Hangar("p2");
  theirs.AccountID = "u2";
  f.Add(theirs);
  EXPECT_EQ(f.svc.DryRunCommand("gear down", "p2")["error"], "No active profile");
  f.account->SignOut();
  EXPECT_EQ(f.svc.DryRunCommand("gear down", "p2")["error"], "No active profile");
  EXPECT_EQ(f.SignInEvents(), 0u);
}

// With the engine running on one profile, a dry run naming another answers for that one.
TEST(DryRunCommandTest, ANamedProfileOtherThanTheRunningOneGetsItsOwnAnswer) {
  DryRun f;
  Profile other{.ID = "p2", .Name = "Bridge"};
  other.ManualCommands = {{.ID = "m2", .Phrase = "shields up", .Action = "shields", .ActionType = "single_action",
                           .Enabled = true}};
  f.Add(other);
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("p1"));
  const json r = f.svc.DryRunCommand("shields up", "p2");
  EXPECT_EQ(r["matched"], true) << r.dump();
  EXPECT_EQ(r["action"], "shields");
}

}  // namespace
}  // namespace ombrel::app
