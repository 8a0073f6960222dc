#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/analytics/service.h"
#include "app/usagestatistics/service.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ombrel::testing::TempDir;
using ombrel::testing::WriteFile;

using ombrel::testing::Eventually;

using Authority = std::shared_ptr<const ProductAnalyticsAuthAuthority>;

class FakeAccount final : public UsageStatisticsAccount {
 public:
  explicit FakeAccount(fs::path dir) : dir_(std::move(dir)) {}
  Authority authority() override {
    std::lock_guard lk(mu);
    return current;
  }
  authSessionOrigin currentSessionOrigin() override { return {"session-token", 1, false}; }
  bool sessionOriginMatches(const authSessionOrigin&) override { return true; }
  base::Result<std::string> apiRequestWithContext(const base::Context&, std::string_view method, std::string_view path,
                                                  const std::optional<std::string>& body, std::string_view) override {
    std::lock_guard lk(mu);
    seen.push_back(std::string(method) + " " + std::string(path) + " " + body.value_or(""));
    if (method == "GET") return getAnswer;
    return putAnswer;
  }
  Unsubscribe addAuthStateListener(AuthStateListener l) override {
    std::lock_guard lk(mu);
    listener = std::move(l);
    return [] {};
  }
  std::string apiBaseURL() override { return "https://api.example"; }
  std::filesystem::path configDir() override { return dir_; }

  void SignIn(const std::string& owner) {
    AuthStateListener l;
    {
      std::lock_guard lk(mu);
      current = std::make_shared<const ProductAnalyticsAuthAuthority>(
          ProductAnalyticsAuthAuthority{true, false, owner, ++generation});
      l = listener;
    }
    if (l) l({}, {});
  }

  std::mutex mu;
  Authority current = std::make_shared<const ProductAnalyticsAuthAuthority>(
      ProductAnalyticsAuthAuthority{true, false, "guest", 0});
  uint64_t generation = 0;
  AuthStateListener listener;
  std::vector<std::string> seen;
  std::string getAnswer =
      R"({"decision":"accepted","enabled":true,"epoch":7,"disclosure_version":1,"can_import_guest":false,)"
      R"("setup":{"enabled":true,"epoch":3,"disclosure_version":1,"state":"on"}})";
  std::string putAnswer = getAnswer;

 private:
  fs::path dir_;
};

class RecordingEmitter final : public EventEmitter {
 public:
  void Emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lk(mu);
    events.emplace_back(std::string(name), json::parse(payload));
  }
  std::vector<std::pair<std::string, json>> Events() {
    std::lock_guard lk(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
};

class RecordingSetup final : public SetupDiagnosticsControl {
 public:
  void setUsageAllowed(std::function<bool()> a) override { allowed = std::move(a); }
  void applyPreference(const SetupDiagnosticsPreference& p) override { applied.push_back(p); }
  void applyRefreshedPreference(const SetupDiagnosticsPreference& p) override { applied.push_back(p); }
  void stopSharing() override { ++stops; }
  void recordStatus(const std::string&, const std::string&, const std::string&) override {}
  std::function<bool()> allowed;
  std::vector<SetupDiagnosticsPreference> applied;
  std::atomic<int> stops{0};
};

class UsageStatisticsGateTest : public ::testing::Test {
 protected:
  UsageStatisticsGateTest() {
    ProductAnalyticsOptions o;
    o.dir = dir / "analytics";
    o.apiBaseURL = "http://127.0.0.1:9";  // nothing is sent in these tests
    product = std::make_unique<ProductAnalyticsService>(std::move(o));
    product->Start(base::Context::Background(), false, 1, {});
  }
  ~UsageStatisticsGateTest() override {
    gate.reset();
    product->Shutdown(base::Context::Background());
  }
  void Make() {
    gate = std::make_unique<UsageStatisticsService>(
        UsageStatisticsOptions{account, product.get(), nullptr, &setup, events, nullptr, nullptr});
  }
  UsageStatisticsState StartAndLoad(const std::string& anonymousStatistics = "") {
    Make();
    gate->start(base::Context::Background(), anonymousStatistics);
    EXPECT_TRUE(Eventually([&] { return gate->GetState().Owner != "pending"; }));
    return gate->GetState();
  }
  fs::path File() { return dir / std::string(kUsageStatisticsConsentFile); }

  TempDir dir;
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>(dir.path());
  std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
  RecordingSetup setup;
  std::unique_ptr<ProductAnalyticsService> product;
  std::unique_ptr<UsageStatisticsService> gate;
};

TEST_F(UsageStatisticsGateTest, AGuestChoosesAndEveryoneFollows) {
  auto s = StartAndLoad();
  EXPECT_EQ(s.Owner, "guest");
  EXPECT_EQ(s.Decision, "unset");
  EXPECT_TRUE(s.Ready);
  EXPECT_TRUE(s.Prompt);
  EXPECT_FALSE(gate->allowed());

  // A stale epoch is refused and changes nothing.
  s = gate->SetEnabled("guest", 5, true);
  EXPECT_EQ(s.Warning, "Usage statistics choice changed; load the current choice before trying again.");
  EXPECT_FALSE(s.Enabled);

  s = gate->SetEnabled("guest", 0, true);
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.Decision, "accepted");
  EXPECT_EQ(s.Epoch, 1);
  EXPECT_TRUE(gate->allowed());
  EXPECT_TRUE(setup.allowed && setup.allowed());
  EXPECT_TRUE(setup.applied.empty());  // never for a signed-out user
  ASSERT_TRUE(Eventually([&] { return product->snapshot().enabled; }));
  const auto emitted = events->Events();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back().first, "ombrel:usage-statistics");
  EXPECT_EQ(emitted.back().second["enabled"], true);
  EXPECT_EQ(emitted.back().second["owner"], "guest");
  EXPECT_EQ(json::parse(ombrel::testing::ReadFile(File()))["guest"], "accepted");

  // Off: the producers stop and delete, the stop is recorded.
  s = gate->SetEnabled("guest", 1, false);
  EXPECT_FALSE(s.Enabled);
  EXPECT_EQ(s.Decision, "declined");
  EXPECT_FALSE(product->snapshot().desiredEnabled);
  EXPECT_FALSE(fs::exists(dir / "analytics" / "installation.json"));
  const json stored = json::parse(ombrel::testing::ReadFile(File()));
  EXPECT_EQ(stored["guest"], "declined");
  EXPECT_EQ(stored["stopped"].size(), 1u);
}

TEST_F(UsageStatisticsGateTest, TheOlderObjectionShowsAsDeclined) {
  auto s = StartAndLoad("objected");
  EXPECT_EQ(s.Decision, "declined");
  EXPECT_TRUE(s.Ready);
  EXPECT_FALSE(s.Prompt);
}

TEST_F(UsageStatisticsGateTest, ADamagedFileKeepsSharingOffAndTheStops) {
  WriteFile(File(), "{\"version\":1,");
  const std::string other = std::string(64, 'b');
  usageStatisticsLocal marker;
  marker.Stopped[other] = true;
  WriteFile(usageStatisticsMarkerPath(File()), encodeUsageStatisticsLocal(marker));

  auto s = StartAndLoad();
  EXPECT_EQ(s.Warning, "Local usage statistics choice is unavailable; sharing remains off.");
  EXPECT_FALSE(s.Ready);
  s = gate->SetEnabled("guest", 0, true);
  EXPECT_FALSE(s.Enabled);
  EXPECT_FALSE(gate->allowed());

  s = gate->SetEnabled("guest", 0, false);
  EXPECT_EQ(s.Warning, "Local usage statistics choice is unavailable; sharing remains off.");
  EXPECT_EQ(ombrel::testing::ReadFile(File()), "{\"version\":1,");
  auto load = readUsageStatisticsLocal(File(), "");
  EXPECT_EQ(load.content.Stopped.count(other), 1u);
  EXPECT_EQ(load.content.Stopped.count(usageStatisticsStopKey("https://api.example", "guest")), 1u);
}

TEST_F(UsageStatisticsGateTest, AnAccountFollowsTheServer) {
  StartAndLoad();
  account->SignIn("user-1");
  ASSERT_TRUE(Eventually([&] { return gate->GetState().Enabled; }));
  auto s = gate->GetState();
  EXPECT_EQ(s.Owner, "user-1");
  EXPECT_EQ(s.Decision, "accepted");
  EXPECT_EQ(s.Epoch, 7);
  ASSERT_FALSE(setup.applied.empty());
  EXPECT_EQ(setup.applied.back().Epoch, 3);

  // Off for the account: a PUT, a local stop, and sharing stays off even though the server says on.
  {
    std::lock_guard lk(account->mu);
    account->putAnswer = R"({"decision":"declined","enabled":false,"epoch":8,"disclosure_version":1,)"
                         R"("setup":{"enabled":false,"epoch":3,"disclosure_version":1,"state":"off"}})";
  }
  s = gate->SetEnabled("user-1", 7, false);
  EXPECT_EQ(s.Decision, "declined");
  EXPECT_FALSE(s.Enabled);
  {
    std::lock_guard lk(account->mu);
    EXPECT_EQ(account->seen.back(),
              "PUT /v1/usage-statistics/preference {\"enabled\":false,\"expected_epoch\":7,\"disclosure_version\":1}");
  }
  // Signing in again: the server still says on, the local stop wins.
  account->SignIn("user-1");
  ASSERT_TRUE(Eventually([&] { return gate->GetState().Ready; }));
  s = gate->GetState();
  EXPECT_FALSE(s.Enabled);
  EXPECT_EQ(s.Decision, "declined");
  EXPECT_EQ(s.Warning,
            "Sharing has stopped on this client; server deletion is not confirmed. Turn the setting off again to retry.");
}

TEST_F(UsageStatisticsGateTest, InvalidServerAnswersKeepSharingOff) {
  const std::vector<std::string> answers = {
      R"({"decision":"accepted","enabled":false,"epoch":1,"disclosure_version":1,"setup":{"epoch":0,"disclosure_version":1}})",
      R"({"decision":"accepted","enabled":true,"epoch":2147483648,"disclosure_version":1,"setup":{"epoch":0,"disclosure_version":1}})",
      R"({"decision":"accepted","enabled":true,"epoch":1,"disclosure_version":2,"setup":{"epoch":0,"disclosure_version":1}})",
      R"({"decision":"declined","enabled":false,"epoch":1,"disclosure_version":1,"setup":{"enabled":true,"epoch":0,"disclosure_version":1}})",
      "not json",
  };
  for (const auto& a : answers) EXPECT_FALSE(parseUsageStatisticsPreference(a).has_value()) << a;
  {
    std::lock_guard lk(account->mu);
    account->getAnswer = answers[0];
  }
  StartAndLoad();
  account->SignIn("user-2");
  ASSERT_TRUE(Eventually([&] {
    return gate->GetState().Warning == "Account usage statistics choice could not be checked; sharing remains off.";
  }));
  EXPECT_FALSE(gate->allowed());
}

TEST_F(UsageStatisticsGateTest, ShutdownLeavesFilesAndRefusesChoices) {
  auto s = StartAndLoad();
  gate->SetEnabled("guest", 0, true);
  gate->shutdown();
  EXPECT_FALSE(gate->allowed());
  EXPECT_TRUE(fs::exists(File()));
  s = gate->SetEnabled("guest", 1, false);
  EXPECT_EQ(s.Warning, "Usage statistics choice changed; load the current choice before trying again.");
}

}  // namespace
}  // namespace ombrel::app
