#include "app/update/update_handover.h"

#include <cstdlib>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time/time.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }

const std::string kToken(64, 'a');

class UpdateHandoverTest : public ::testing::Test {
 protected:
  UpdateHandover Make() {
    return UpdateHandover(UpdateHandoverOptions{
        .state_dir = dir_,
        .env = [this](std::string_view name) -> std::optional<std::string> {
          auto it = env_.find(std::string(name));
          return it == env_.end() ? std::nullopt : std::optional(it->second);
        },
        .marker_poll = 10ms,
        .marker_wait = 5s,
    });
  }
  std::string Ack() const { return (dir_ / ("update-health-" + kToken.substr(0, 24) + ".json")).string(); }
  fs::path Request() const { return dir_ / "update-health-request.json"; }
  fs::path Marker() const { return dir_ / "update-complete.json"; }
  void WriteRequest(std::chrono::system_clock::time_point created, std::string version = "0.47.0",
                    std::string created_text = "") {
    testing::WriteFile(Request(), nlohmann::json{{"protocolVersion", 1},
                                                 {"path", Ack()},
                                                 {"token", kToken},
                                                 {"version", version},
                                                 {"createdAt", created_text.empty()
                                                                   ? base::FormatRFC3339Nano(base::Time::FromTimePoint(created))
                                                                   : created_text}}
                                      .dump());
  }

  testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  std::map<std::string, std::string> env_;
};

TEST_F(UpdateHandoverTest, TheCompletionMarkerIsReadOnceAndAnInvalidOneIsReportedOnce) {
  UpdateHandover h = Make();
  auto none = h.ConsumeCompletionMarker();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  testing::WriteFile(Marker(), R"({"version":"0.47.0","completedAt":"2026-12-28T06:00:00Z","status":"success"})");
  auto marker = h.ConsumeCompletionMarker();
  ASSERT_TRUE(marker) << marker.error().Message();
  ASSERT_TRUE(*marker);
  EXPECT_EQ((*marker)->version, "0.47.0");
  EXPECT_EQ((*marker)->ResultStatus(), "success");
  EXPECT_FALSE(fs::exists(Marker()));
  EXPECT_FALSE(*h.ConsumeCompletionMarker());

  testing::WriteFile(Marker(), R"({"completedAt":"2026-12-28T06:00:00Z","status":"failed"})");
  auto invalid = h.ConsumeCompletionMarker();
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().Message().starts_with("validate completion marker: ")) << invalid.error().Message();
  EXPECT_FALSE(fs::exists(Marker()));
  auto after = h.ConsumeCompletionMarker();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST_F(UpdateHandoverTest, TheFirstReadOfARestartedCopyWaitsForTheMarkerAndOnlyThatOne) {
  // A plain start never waits.
  UpdateHandover plain = Make();
  EXPECT_FALSE(plain.shouldWaitForStartupCompletionMarker());

  env_["OMBREL_UPDATE_HEALTH_TOKEN"] = "  " + kToken;
  UpdateHandover restarted = Make();
  std::thread updater([this] {
    std::this_thread::sleep_for(200ms);
    // As the updater writes it: whole, by a rename.
    testing::WriteFile(dir_ / "marker.tmp", R"({"version":"0.47.0","completedAt":"2026-12-28T06:00:00Z"})");
    fs::rename(dir_ / "marker.tmp", Marker());
  });
  auto marker = restarted.ConsumeCompletionMarker();
  updater.join();
  ASSERT_TRUE(marker) << marker.error().Message();
  ASSERT_TRUE(*marker);
  EXPECT_EQ((*marker)->ResultStatus(), "success");
  // The second call does not wait: it returns at once with none.
  const auto before = std::chrono::steady_clock::now();
  auto second = restarted.ConsumeCompletionMarker();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);

  // A pending request file marks a restart too; two callers at once: only one waits.
  env_.clear();
  testing::WriteFile(Request(), "{}");
  UpdateHandover installed = Make();
  std::atomic<int> waits{0};
  std::thread a([&] { waits += installed.shouldWaitForStartupCompletionMarker(); });
  std::thread b([&] { waits += installed.shouldWaitForStartupCompletionMarker(); });
  a.join();
  b.join();
  EXPECT_EQ(waits, 1);
}

TEST_F(UpdateHandoverTest, APendingRequestIsAcknowledgedOnceWhenFreshAndForThisVersion) {
  const auto now = std::chrono::system_clock::now();
  WriteRequest(now - 2h + 60s);
  UpdateHandover h = Make();
  ASSERT_EQ(Msg(h.AcknowledgeStartupHealth("0.47.0")), "ok");
  EXPECT_FALSE(fs::exists(Request()));
  const auto ack = nlohmann::json::parse(testing::ReadFile(Ack()));
  EXPECT_EQ(ack["protocolVersion"], 1);
  EXPECT_EQ(ack["token"], kToken);
  EXPECT_EQ(ack["version"], "0.47.0");
  // Acknowledged: this start is an update restart, so its first marker read waits.
  EXPECT_TRUE(h.shouldWaitForStartupCompletionMarker());

  struct Case {
    std::string name;
    std::function<void()> write;
    std::string want;
  } cases[] = {
      // Clearly past the minute of clock skew allowed, however slowly the test runs.
      {"future", [&] { WriteRequest(std::chrono::system_clock::now() + 75s); }, "pending startup health request is stale"},
      {"old", [&] { WriteRequest(now - 2h - 5s); }, "pending startup health request is stale"},
      {"unparseable", [&] { WriteRequest(now, "0.47.0", "yesterday"); }, "pending startup health request is stale"},
      {"version", [&] { WriteRequest(now, "0.48.0"); },
       "running Ombrel version \"0.47.0\" does not match pending update version \"0.48.0\""},
      {"protocol", [&] { testing::WriteFile(Request(), R"({"protocolVersion":2})"); },
       "unsupported startup health request protocol 2"},
      {"unknown key", [&] { testing::WriteFile(Request(), R"({"protocolVersion":1,"extra":true})"); },
       "parse pending startup health request: "},
      {"elsewhere", [&] {
         testing::WriteFile(Request(), nlohmann::json{{"protocolVersion", 1}, {"path", "/tmp/update-health-" + kToken.substr(0, 24) + ".json"},
                                                      {"token", kToken}, {"version", "0.47.0"},
                                                      {"createdAt", base::FormatRFC3339Nano(base::Time::FromTimePoint(now))}}
                                           .dump());
       },
       "startup health acknowledgement must be in the expected Ombrel state directory"},
  };
  for (const Case& c : cases) {
    fs::remove(Ack());
    c.write();
    UpdateHandover fresh = Make();
    const std::string got = Msg(fresh.acknowledgePendingStartupHealth("0.47.0"));
    EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    EXPECT_FALSE(fs::exists(Request())) << c.name;
    EXPECT_FALSE(fs::exists(Ack())) << c.name;
  }
}

TEST_F(UpdateHandoverTest, TheEnvironmentRequestIsCheckedAndBothFailuresAreJoined) {
  env_ = {{"OMBREL_UPDATE_HEALTH_PATH", " " + Ack() + " "},
          {"OMBREL_UPDATE_HEALTH_TOKEN", kToken},
          {"OMBREL_UPDATE_HEALTH_VERSION", "0.47.0\n"}};
  ASSERT_EQ(Msg(Make().AcknowledgeStartupHealth("0.47.0")), "ok");
  EXPECT_EQ(nlohmann::json::parse(testing::ReadFile(Ack()))["version"], "0.47.0");
  fs::remove(Ack());

  EXPECT_EQ(Msg(Make().AcknowledgeStartupHealthFromEnvironment("0.46.25")),
            "running Ombrel version \"0.46.25\" does not match expected update version \"0.47.0\"");
  EXPECT_FALSE(fs::exists(Ack()));

  env_["OMBREL_UPDATE_HEALTH_PATH"] = "/tmp/update-health-" + kToken.substr(0, 24) + ".json";
  WriteRequest(std::chrono::system_clock::now(), "0.48.0");
  const std::string both = Msg(Make().AcknowledgeStartupHealth("0.47.0"));
  EXPECT_NE(both.find("startup health acknowledgement must be in the expected Ombrel state directory"),
            std::string::npos)
      << both;
  EXPECT_NE(both.find("does not match pending update version \"0.48.0\""), std::string::npos) << both;
  EXPECT_FALSE(fs::exists("/tmp/update-health-" + kToken.substr(0, 24) + ".json"));
}

// A child the program starts later (a voice, a browser) must not inherit the health token.
TEST(UpdateHandoverEnvironment, TheRequestsVariablesAreTakenOutOfTheEnvironmentOnce) {
  ::setenv("OMBREL_UPDATE_HEALTH_PATH", "/var/lib/x/health-1", 1);
  ::setenv("OMBREL_UPDATE_HEALTH_TOKEN", "secret-token", 1);
  ::unsetenv("OMBREL_UPDATE_HEALTH_VERSION");
  ::setenv("OMBREL_STARTUP_CONFLICT_ACTION", "cleanup", 1);
  const std::vector<std::string> taken = TakeUpdateHandoverEnvironment();
  EXPECT_EQ(taken, (std::vector<std::string>{"OMBREL_UPDATE_HEALTH_PATH=/var/lib/x/health-1",
                                             "OMBREL_UPDATE_HEALTH_TOKEN=secret-token"}));
  EXPECT_EQ(std::getenv("OMBREL_UPDATE_HEALTH_PATH"), nullptr);
  EXPECT_EQ(std::getenv("OMBREL_UPDATE_HEALTH_TOKEN"), nullptr);
  EXPECT_STREQ(std::getenv("OMBREL_STARTUP_CONFLICT_ACTION"), "cleanup");  // not the hand-over's
  ::unsetenv("OMBREL_STARTUP_CONFLICT_ACTION");
}

}  // namespace
}  // namespace ombrel::app
