#include "update/application/startup_health.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/test_support.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }
template <typename T>
std::string Msg(const base::Result<T>& r) {
  return r ? "ok" : r.error().Message();
}

const std::string kToken(64, 'a');

TEST(StartupHealth, ProbesAreMadeBesideTheMarkerWithAFreshToken) {
  auto probe = NewStartupHealthProbe("/home/u/.config/ombrel/UPDATE-COMPLETE.json", "1.2.3");
  ASSERT_TRUE(probe) << probe.error().Message();
  EXPECT_EQ(probe->token.size(), 64u);
  EXPECT_EQ(probe->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(probe->path, "/home/u/.config/ombrel/update-health-" + probe->token.substr(0, 24) + ".json");
  EXPECT_EQ(Msg(validateStartupHealthProbe(probe->path, probe->token, "1.2.3", "/home/u/.config/ombrel")), "ok");
  EXPECT_NE(NewStartupHealthProbe("/home/u/.config/ombrel/update-complete.json", "1.2.3")->token, probe->token);

  EXPECT_EQ(Msg(NewStartupHealthProbe("/x/marker.json", "1.2.3")), "completion marker must be named marker.json");
  EXPECT_TRUE(Msg(NewStartupHealthProbe("/x/update-complete.json", "one")).starts_with("validate startup health version: "));
  const std::string path = "/s/update-health-" + kToken.substr(0, 24) + ".json";
  EXPECT_EQ(Msg(validateStartupHealthProbe(path, kToken, "1.2.3", "/other")),
            "startup health acknowledgement must be in the expected Ombrel state directory");
  EXPECT_EQ(Msg(validateStartupHealthProbe(path, kToken.substr(1), "1.2.3", "/s")), "startup health token is invalid");
  EXPECT_EQ(Msg(validateStartupHealthProbe("/s/update-health-x.json", kToken, "1.2.3", "/s")),
            "startup health acknowledgement has an invalid name");
}

TEST(StartupHealth, AcknowledgementsAreReadStrictly) {
  const auto ack = [](const std::string& fields) { return "{" + fields + "}"; };
  const std::string good_token = "\"token\":\"" + kToken + "\"";
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {ack("\"protocolVersion\":1," + good_token + ",\"version\":\"1.2.3\",\"acknowledgedAt\":\"2026-01-02T03:04:05Z\""), "ok"},
      {ack("\"protocolVersion\":1," + good_token + ",\"version\":\"1.2.3\",\"acknowledgedAt\":\"2026-01-02T03:04:05.123456789+02:00\""), "ok"},
      {ack("\"protocolVersion\":2," + good_token + ",\"version\":\"1.2.3\",\"acknowledgedAt\":\"2026-01-02T03:04:05Z\""),
       "startup health acknowledgement does not match the update request"},
      {ack("\"protocolVersion\":1,\"token\":\"" + std::string(64, 'A') + "\",\"version\":\"1.2.3\",\"acknowledgedAt\":\"2026-01-02T03:04:05Z\""),
       "startup health acknowledgement does not match the update request"},
      {ack("\"protocolVersion\":1," + good_token + ",\"version\":\"v1.2.3\",\"acknowledgedAt\":\"2026-01-02T03:04:05Z\""),
       "startup health acknowledgement does not match the update request"},
      {ack("\"protocolVersion\":1," + good_token + ",\"version\":\"1.2.3\",\"acknowledgedAt\":\"2026-01-02T03:04:05\""),
       "startup health acknowledgement has an invalid timestamp: "},
      {ack("\"protocolVersion\":1," + good_token + ",\"version\":\"1.2.3\",\"acknowledgedAt\":\"2026-01-02T03:04:05.1234567890Z\""),
       "startup health acknowledgement has an invalid timestamp: "},
      {ack("\"protocolVersion\":1," + good_token + ",\"version\":\"1.2.3\",\"acknowledgedAt\":\"2026-01-02T03:04:05Z\",\"x\":1"),
       "parse startup health acknowledgement: "},
      {ack("\"protocolVersion\":1," + good_token + ",\"Token\":\"b\",\"version\":\"1.2.3\""), "parse startup health acknowledgement: "},
      {"{\"protocolVersion\":1", "parse startup health acknowledgement: "},
  };
  for (const Case& c : cases) {
    const std::string got = Msg(parseStartupHealth(c.bytes, kToken, "1.2.3"));
    EXPECT_TRUE(got.starts_with(c.want) && (c.want != "ok" || got == "ok")) << c.bytes << "\n" << got;
  }
}

class StartupHealthWait : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_ = *NewStartupHealthProbe((tmp_ / "update-complete.json").string(), "1.2.3");
  }
  base::Error Wait(std::chrono::nanoseconds limit) {
    return waitForStartupHealth(base::Context::Background(), probe_, exits_, limit);
  }
  testing::TempDir tmp_;
  StartupHealthProbe probe_;
  base::Channel<base::Error> exits_{1};
};

TEST_F(StartupHealthWait, TheApplicationsAcknowledgementEndsTheWaitAndIsDeleted) {
  std::thread app([&] {
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(Msg(acknowledgeStartupHealth(probe_.path, probe_.token, probe_.version, "1.2.3", tmp_.path().string())),
              "ok");
  });
  EXPECT_EQ(Msg(Wait(10s)), "ok");
  app.join();
  EXPECT_FALSE(fs::exists(probe_.path));
  // An application of another version acknowledges what it is; the updater refuses that.
  ASSERT_FALSE(acknowledgeStartupHealth(probe_.path, probe_.token, probe_.version, "1.2.4", tmp_.path().string()));
  EXPECT_EQ(Msg(Wait(10s)), "startup health acknowledgement does not match the update request");
  EXPECT_FALSE(fs::exists(probe_.path));
  // A request naming another folder is not written.
  EXPECT_EQ(Msg(acknowledgeStartupHealth(probe_.path, probe_.token, probe_.version, "1.2.3", "/elsewhere")),
            "startup health acknowledgement must be in the expected Ombrel state directory");
  EXPECT_EQ(Msg(acknowledgeStartupHealth("", "", "", "1.2.3", "/elsewhere")), "ok");
}

TEST_F(StartupHealthWait, NoAcknowledgementOrAnExitFailsTheWait) {
  EXPECT_EQ(Msg(Wait(200ms)), "replacement Ombrel did not acknowledge startup health within the allowed time");
  ASSERT_TRUE(exits_.TrySend(base::Error::New("exit status 3")));
  EXPECT_EQ(Msg(Wait(10s)), "replacement Ombrel exited before startup health acknowledgement: exit status 3");
  ASSERT_TRUE(exits_.TrySend(base::Error()));
  EXPECT_EQ(Msg(Wait(10s)), "replacement Ombrel exited before startup health acknowledgement");
  EXPECT_EQ(Msg(Wait(0ns)), "startup health timeout must be positive");
}

TEST(StartupHealth, RestartEnvironmentDropsInheritedRequestsAndSetsTheConflictAction) {
  EXPECT_EQ(buildOmbrelRestartEnvironment({"PATH=/bin", "ombrel_update_health_token=old", "NOEQUALS",
                                           "OMBREL_STARTUP_CONFLICT_ACTION=ask", "HOME=/h"},
                                          {"OMBREL_UPDATE_HEALTH_TOKEN=new"}),
            (std::vector<std::string>{"PATH=/bin", "NOEQUALS", "HOME=/h", "OMBREL_STARTUP_CONFLICT_ACTION=cleanup",
                                      "OMBREL_UPDATE_HEALTH_TOKEN=new"}));
}

}  // namespace
}  // namespace ombrel::update
