#include "app/acquisition/service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/errors/log.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ombrel::testing::TempDir;

using ombrel::testing::Eventually;

// The claim endpoint on loopback: every claim kept, answered with the status set.
class FakeClaims {
 public:
  FakeClaims() {
    svr_.Post("/v1/acquisition/claim", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lk(mu_);
      claims_.push_back({json::parse(q.body), q.get_header_value("Authorization")});
      r.status = status;
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeClaims() {
    svr_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::pair<json, std::string>> Claims() {
    std::lock_guard lk(mu_);
    return claims_;
  }
  void Reset() {
    std::lock_guard lk(mu_);
    claims_.clear();
  }
  std::atomic<int> status{202};

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::pair<json, std::string>> claims_;
};

class SignedIn final : public AuthStateSource, public AccessTokenProvider {
 public:
  AuthState GetAuthState() override { return {authenticated ? "authenticated" : "guest", "u1", "", ""}; }
  Unsubscribe AddAuthStateListener(authStateListener) override { return [] {}; }
  std::string AccessToken() override { return " account-token "; }
  base::Result<std::string> RefreshToken() override { return std::string(); }
  std::string APIKey() override { return ""; }
  std::atomic<bool> authenticated{false};
};

constexpr const char* kAttribution = "9B2E4C1A-7D3F-4A5B-8C6D-1E2F3A4B5C6D";

class AcquisitionTest : public ::testing::Test {
 protected:
  std::unique_ptr<AcquisitionService> Make() {
    AcquisitionOptions o;
    o.dir = dir / "acquisition";
    o.apiBaseURL = api.Url() + "/";
    o.authState = &account;
    o.tokens = &account;
    o.installerToken = [this] { return installerAcquisitionToken(registry); };
    o.usageChoice = [this] { return choice.load(); };
    return std::make_unique<AcquisitionService>(std::move(o));
  }

  TempDir dir;
  platform::FileRegistry registry{dir / "registry"};
  FakeClaims api;
  SignedIn account;
  std::atomic<acquisitionConsent> choice{acquisitionConsent::kAccepted};
};

// The stored file's bytes for representative stores (absent and empty queue, omitted fields),
// and what reads back from files with keys this version does not know.
TEST(AcquisitionStoreFile, RecordsKeepTheirBytesAndReadBack) {
  const queuedAcquisitionEvent retried{"e-1", "app_started", 2, "2025-06-15T15:07:40Z", "2025-06-15T15:06:40Z"};
  const queuedAcquisitionEvent fresh{"e-2", "app_first_launch", 0, "", "2025-06-15T15:06:41Z"};
  struct Case {
    acquisitionStoreFile store;
    std::string want;
  };
  const Case cases[] = {
      {{}, R"({"first_launch_recorded":false,"installation_id":"","queue":null})"},
      {{"", true, "i-1", {}, std::vector<queuedAcquisitionEvent>{}},
       R"({"first_launch_recorded":true,"installation_id":"i-1","queue":[]})"},
      {{"a-1", true, "i-1", {{"b", true}, {"a", false}}, std::vector<queuedAcquisitionEvent>{retried, fresh}},
       R"({"attribution_id":"a-1","first_launch_recorded":true,"installation_id":"i-1","milestones":{"a":false,"b":true},)"
       R"("queue":[{"event_id":"e-1","name":"app_started","attempts":2,"next_attempt_at":"2025-06-15T15:07:40Z",)"
       R"("occurred_at":"2025-06-15T15:06:40Z"},{"event_id":"e-2","name":"app_first_launch",)"
       R"("occurred_at":"2025-06-15T15:06:41Z"}]})"},
  };
  for (const Case& c : cases) {
    const std::string bytes = encodeAcquisitionStore(c.store);
    EXPECT_EQ(bytes, c.want);
    auto back = decodeAcquisitionStore(bytes);
    ASSERT_TRUE(back.has_value()) << bytes;
    EXPECT_EQ(encodeAcquisitionStore(*back), bytes);
  }
  auto later = decodeAcquisitionStore(R"({"installation_id":"i","later":{"x":[1]},"queue":[{"name":"n","extra":1}]})");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->InstallationID, "i");
  ASSERT_TRUE(later->Queue.has_value());
  ASSERT_EQ(later->Queue->size(), 1u);
  EXPECT_EQ((*later->Queue)[0].Name, "n");
  for (const char* bad : {R"({"installation_id":1})", R"({"first_launch_recorded":"yes"})", R"({"milestones":[1]})",
                          R"({"queue":[{"attempts":1.5}]})", R"({"queue":[3]})", "[]"}) {
    EXPECT_FALSE(decodeAcquisitionStore(bad).has_value()) << bad;
  }
}

TEST_F(AcquisitionTest, TheRegistryValueIsCheckedAndTrimmed) {
  EXPECT_EQ(installerAcquisitionToken(registry), "");
  const std::string key = "SOFTWARE\\Halvorn Ltd\\Ombrel";
  for (const char* bad : {"9b2e4c1a-7d3f-1a5b-8c6d-1e2f3a4b5c6d", "9b2e4c1a7d3f4a5b8c6d1e2f3a4b5c6d",
                          "{9b2e4c1a-7d3f-4a5b-8c6d-1e2f3a4b5c6d}"}) {
    ASSERT_FALSE(registry.WriteString(platform::RegistryHive::kLocalMachine, key, "AcquisitionID", bad));
    EXPECT_EQ(installerAcquisitionToken(registry), "") << bad;
  }
  ASSERT_FALSE(registry.WriteString(platform::RegistryHive::kLocalMachine, key, "AcquisitionID",
                                    std::string("  ") + kAttribution + " "));
  EXPECT_EQ(installerAcquisitionToken(registry), kAttribution);
}

TEST_F(AcquisitionTest, WithoutAnAttributionNothingIsSent) {
  auto s = Make();
  s->Start(base::Context::Background());
  s->Record("profile_created");
  EXPECT_FALSE(s->flushOnce(base::Context::Background()));
  EXPECT_TRUE(api.Claims().empty());
  const json stored = json::parse(ombrel::testing::ReadFile(dir / "acquisition" / "store.json"));
  EXPECT_EQ(stored, (json{{"first_launch_recorded", false},
                          {"installation_id", s->snapshot().InstallationID},
                          {"queue", nullptr}}));
}

// A store that does not decode is replaced with fresh contents only after a copy of it is set
// aside, with a line in the log.
TEST_F(AcquisitionTest, ADamagedStoreIsSetAsideBeforeItIsReplaced) {
  const std::string damaged = R"({"installation_id":"i-1","queue":[3]})";
  fs::create_directories(dir / "acquisition");
  ombrel::testing::WriteFile(dir / "acquisition" / "store.json", damaged);
  std::vector<std::string> logged;
  base::LogSink prev = base::SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
  auto s = Make();
  s->Start(base::Context::Background());
  base::SetLogSink(prev);
  const auto copies = ombrel::testing::NamesStartingWith(dir / "acquisition", "store.json.damaged-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ombrel::testing::ReadFile(dir / "acquisition" / copies[0]), damaged);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("[Acquisition] store damaged: "), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("set aside as " + copies[0]), std::string::npos) << logged[0];
  const json stored = json::parse(ombrel::testing::ReadFile(dir / "acquisition" / "store.json"));
  EXPECT_EQ(stored["installation_id"], s->snapshot().InstallationID);
  EXPECT_NE(s->snapshot().InstallationID, "i-1");
}

TEST_F(AcquisitionTest, ClaimsCarryExactlyThreeKeysOnlyWhenDue) {
  ASSERT_FALSE(registry.WriteString(platform::RegistryHive::kLocalMachine, "SOFTWARE\\Halvorn Ltd\\Ombrel",
                                    "AcquisitionID", kAttribution));
  account.authenticated = true;
  auto s = Make();
  s->Start(base::Context::Background());
  ASSERT_TRUE(Eventually([&] { return api.Claims().size() == 1; }));
  const auto [claim, authorization] = api.Claims()[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : claim.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"attribution_id", "events", "installation_id"}));
  EXPECT_EQ(claim["attribution_id"], kAttribution);
  EXPECT_EQ(claim["installation_id"], s->snapshot().InstallationID);
  ASSERT_EQ(claim["events"].size(), 2u);
  EXPECT_EQ(claim["events"][0]["name"], "app_first_launch");
  EXPECT_EQ(claim["events"][1]["name"], "app_started");
  EXPECT_EQ(claim["events"][0].size(), 2u);  // "event_id" and "name" alone
  EXPECT_EQ(authorization, "Bearer account-token");
  ASSERT_TRUE(Eventually([&] { return s->snapshot().Queue->empty(); }));

  // Nothing due: no claim at all.
  EXPECT_FALSE(s->flushOnce(base::Context::Background()));
  EXPECT_EQ(api.Claims().size(), 1u);

  account.authenticated = false;
  s->Record("profile_created");
  s->Record("profile_created");  // once only
  ASSERT_TRUE(Eventually([&] { return api.Claims().size() == 2 && s->snapshot().Queue->empty(); }));
  ASSERT_EQ(api.Claims()[1].first["events"].size(), 1u);
  EXPECT_EQ(api.Claims()[1].first["events"][0]["name"], "profile_created");
  EXPECT_EQ(api.Claims()[1].second, "");  // signed out: no authorization
}

// Until the current owner has chosen to share, nothing is recorded, kept or claimed (a
// signed-in account whose choice the server has not told yet included); a decline drops the
// queue, and an acceptance records this start's launch.
TEST_F(AcquisitionTest, NothingIsKeptOrClaimedUntilTheUserShares) {
  ASSERT_FALSE(registry.WriteString(platform::RegistryHive::kLocalMachine, "SOFTWARE\\Halvorn Ltd\\Ombrel",
                                    "AcquisitionID", kAttribution));
  auto storedNames = [&] {
    std::vector<std::string> out;
    const json stored = json::parse(ombrel::testing::ReadFile(dir / "acquisition" / "store.json"));
    if (!stored["queue"].is_null()) {
      for (const auto& e : stored["queue"]) out.push_back(e["name"]);
    }
    return out;
  };
  using Names = std::vector<std::string>;

  for (const auto before : {acquisitionConsent::kDeclined, acquisitionConsent::kUndecided}) {
    SCOPED_TRACE(before == acquisitionConsent::kDeclined ? "declined" : "undecided");
    fs::remove_all(dir / "acquisition");
    choice = before;
    account.authenticated = true;  // an account's token is no reason to claim
    auto s = Make();
    s->Start(base::Context::Background());
    s->Record("profile_created");
    s->Record("app_started");
    EXPECT_FALSE(s->flushOnce(base::Context::Background()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(api.Claims().empty());
    EXPECT_EQ(storedNames(), Names{});

    // The choice to share: what happens from now on and, when the start came before any
    // choice, this start's launch, once. A start that was declined is not recorded later.
    api.status = 500;
    choice = acquisitionConsent::kAccepted;
    s->usageChoiceChanged();
    s->usageChoiceChanged();
    s->Record("profile_created");
    const Names expected = before == acquisitionConsent::kDeclined
                               ? Names{"profile_created"}
                               : Names{"app_first_launch", "app_started", "profile_created"};
    ASSERT_TRUE(Eventually([&] { return storedNames() == expected && !api.Claims().empty(); }));
    EXPECT_EQ(api.Claims()[0].second, "Bearer account-token");

    // A decline drops the queue, on disk too, and nothing of it is claimed afterwards.
    choice = acquisitionConsent::kDeclined;
    s->usageChoiceChanged();
    EXPECT_EQ(storedNames(), Names{});
    EXPECT_TRUE(s->snapshot().Queue->empty());
    api.status = 202;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a claim in flight lands
    const size_t claims = api.Claims().size();
    EXPECT_FALSE(s->flushOnce(base::Context::Background()));
    EXPECT_EQ(api.Claims().size(), claims);
    s.reset();
    api.Reset();
  }
}

TEST_F(AcquisitionTest, RejectedClaimsAreRetriedThenDropped) {
  ASSERT_FALSE(registry.WriteString(platform::RegistryHive::kLocalMachine, "SOFTWARE\\Halvorn Ltd\\Ombrel",
                                    "AcquisitionID", kAttribution));
  api.status = 500;
  auto s = Make();
  s->Start(base::Context::Background());
  ASSERT_TRUE(Eventually([&] {
    auto q = s->snapshot().Queue;
    return q && q->size() == 2 && (*q)[0].Attempts == 1;
  }));
  EXPECT_FALSE((*s->snapshot().Queue)[0].NextAttemptAt.empty());
  // The second start of the same folder queues only "app_started".
  s.reset();
  api.status = 202;
  auto again = Make();
  again->Start(base::Context::Background());
  auto q = again->snapshot().Queue;
  ASSERT_TRUE(q);
  EXPECT_EQ(q->size(), 3u);
  EXPECT_EQ((*q)[2].Name, "app_started");
}

}  // namespace
}  // namespace ombrel::app
