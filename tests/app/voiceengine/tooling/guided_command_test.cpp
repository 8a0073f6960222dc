// The guided first command: the dismissal key, and the recovery targets in the order the
// chooser meets them; arming anything but the current eligible command is refused and told.
#include <gtest/gtest.h>

#include "app/voiceengine/profile/policy_refresh_fakes.h"

namespace ombrel::app {
namespace {

TEST(GuidedCommandTest, DismissalKeyIsStablePerUserProfileAndEntry) {
  const std::string key = guidedCommandDismissalKey("p1", "e1", " u1 ");
  EXPECT_EQ(key.size(), 67u);
  EXPECT_TRUE(key.starts_with("v2-"));
  EXPECT_EQ(key, guidedCommandDismissalKey("p1", "e1", "u1"));
  EXPECT_NE(key, guidedCommandDismissalKey("p2", "e1", "u1"));
  EXPECT_NE(key, guidedCommandDismissalKey("p1", "e2", "u1"));
  EXPECT_NE(key, guidedCommandDismissalKey("p1", "e1", "u2"));
  EXPECT_EQ(guidedCommandDismissalKey("p1", "e1", "  "), "");
  EXPECT_EQ(guidedCommandArmFailureReason("binding_unavailable"), "binding_unavailable");
  EXPECT_EQ(guidedCommandArmFailureReason("something else"), "unknown_authority");
}

TEST(GuidedCommandTest, RecoveryTargetsInOrder) {
  vetest::PolicyRuntime f;
  f.Add({.ID = "p1", .Name = "P1"});
  f.Add({.ID = "p2", .Name = "P2"});
  f.profiles->activeID = "p1";
  EXPECT_EQ(GuidedCommandJson(f.svc.GetGuidedCommand("p1")),
            (nlohmann::json{{"id", ""}, {"displayPhrase", ""}, {"actionId", ""}, {"recoveryTarget", ""},
                            {"eligible", false}, {"dismissalKey", ""}}));  // setup not configured
  ASSERT_FALSE(f.settings->setSetupState("configured"));
  f.account->Guest();
  EXPECT_EQ(f.svc.GetGuidedCommand("p1").RecoveryTarget, "sign_in");
  f.account->SignIn("u1", "u1@example.test", "tok-1");
  EXPECT_EQ(f.svc.GetGuidedCommand("p1").RecoveryTarget, "profiles");  // no pipeline
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("p1"));
  EXPECT_EQ(f.svc.GetGuidedCommand("p2").RecoveryTarget, "profiles");  // not the running profile
  EXPECT_EQ(f.svc.GetGuidedCommand("p1").RecoveryTarget, "bindings");  // nothing bound to teach

  EXPECT_EQ(f.svc.ArmGuidedCommand("e1").Message(), "unknown_authority");
  EXPECT_EQ(f.shell.Payloads("ombrel:guided-command"),
            (std::vector<nlohmann::json>{{{"stage", "failed"}, {"recoveryReason", "unknown_authority"}}}));
}

}  // namespace
}  // namespace ombrel::app
