// Install attribution follows the decision of the owner of the moment: when a guest who shares
// signs in to an account, the queue goes out under the account's token only once the account's
// own choice is known and is to share, whichever runs first: the claim or the gate's sync.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "app/acquisition/service.h"
#include "app/auth/fake_product_api.h"
#include "app/usagestatistics/gate_fakes.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using namespace gatefakes;
using ombrel::testing::Eventually;
using ombrel::testing::TempDir;

constexpr const char* kAttribution = "9b2e4c1a-7d3f-4a5b-8c6d-1e2f3a4b5c6d";
constexpr const char* kAccepted =
    R"({"decision":"accepted","enabled":true,"epoch":7,"disclosure_version":1,"can_import_guest":false,)"
    R"("setup":{"enabled":true,"epoch":3,"disclosure_version":1,"state":"on"}})";
constexpr const char* kDeclined = R"({"decision":"declined","enabled":false,"epoch":4,"disclosure_version":1,)"
                                  R"("setup":{"enabled":false,"epoch":3,"disclosure_version":1,"state":"off"}})";

// The session as the account service keeps it: signed in exactly when the gate's account fake
// names an account, with that account's token.
class Session final : public AuthStateSource, public AccessTokenProvider {
 public:
  explicit Session(FakeAccount& account) : account_(account) {}
  AuthState GetAuthState() override {
    const std::string owner = account_.authority()->owner;
    if (owner == "guest" || owner == "pending") return {"guest", "", "", ""};
    return {"authenticated", owner, "", ""};
  }
  Unsubscribe AddAuthStateListener(authStateListener) override { return [] {}; }
  std::string AccessToken() override {
    const std::string owner = account_.authority()->owner;
    return owner == "guest" || owner == "pending" ? "" : "token-of-" + owner;
  }
  base::Result<std::string> RefreshToken() override { return std::string(); }
  std::string APIKey() override { return ""; }

 private:
  FakeAccount& account_;
};

class AttributionOrderTest : public ::testing::Test {
 protected:
  AttributionOrderTest() {
    api.SetOverride([this](const httplib::Request& q, httplib::Response& r) {
      if (q.path != "/v1/acquisition/claim") return false;
      r.status = claimStatus.load();
      return true;
    });
    gate = std::make_unique<UsageStatisticsService>(
        UsageStatisticsOptions{account, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    AcquisitionOptions o;
    o.dir = dir / "acquisition";
    o.apiBaseURL = api.Url();
    o.authState = &session;
    o.tokens = &session;
    o.installerToken = [] { return std::string(kAttribution); };
    // Past every retry delay, so that each pass finds the queue due.
    o.now = [this] { return base::Time::FromTimePoint(std::chrono::system_clock::now()).Add(ahead.load()); };
    acquisition = std::make_unique<AcquisitionService>(std::move(o));
    // As the program wires them.
    acquisition->SetUsageChoice([this] {
      if (gate->accepted()) return acquisitionConsent::kAccepted;
      return gate->declined() ? acquisitionConsent::kDeclined : acquisitionConsent::kUndecided;
    });
    gate->setDecisionListener([this] { acquisition->usageChoiceChanged(); });
  }
  ~AttributionOrderTest() override {
    acquisition->Shutdown();
    acquisition.reset();
    gate.reset();
  }
  // Claims that carried a token, whoever sent them.
  std::vector<std::string> TokensClaimedWith() {
    std::vector<std::string> out;
    for (const auto& r : api.RequestsTo("/v1/acquisition/claim")) {
      if (r.HasHeader("authorization")) out.push_back(r.Header("authorization"));
    }
    return out;
  }
  // A guest who shares, whose claim failed: the queue stays.
  void GuestSharedAndItsClaimFailed() {
    gate->start(base::Context::Background(), "");
    ASSERT_TRUE(Eventually([&] { return gate->GetState().Ready; }));
    acquisition->Start(base::Context::Background());
    ASSERT_TRUE(gate->SetEnabled("guest", 0, true).Decision == "accepted");
    ASSERT_TRUE(Eventually([&] { return !api.RequestsTo("/v1/acquisition/claim").empty(); }));
    ASSERT_FALSE(acquisition->snapshot().Queue->empty());
  }
  void AccountAnswers(const char* answer) {
    std::lock_guard lk(account->mu);
    account->getAnswer = answer;
  }
  // A pass of the sender with the queue due.
  void Pass() {
    ahead = ahead.load() + std::chrono::minutes(1);
    (void)acquisition->flushOnce(base::Context::Background());
  }

  TempDir dir;
  testing::FakeProductApi api;
  std::atomic<int> claimStatus{500};  // the guest's claims fail: the queue stays
  std::atomic<std::chrono::nanoseconds> ahead{std::chrono::nanoseconds(0)};
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>(dir.path());
  Session session{*account};
  std::unique_ptr<UsageStatisticsService> gate;
  std::unique_ptr<AcquisitionService> acquisition;
};

TEST_F(AttributionOrderTest, NoClaimUnderAnAccountWhoseChoiceIsNotKnown) {
  GuestSharedAndItsClaimFailed();

  // The claim first: the account service has a signed-in account the gate has not seen yet.
  account->Restore("user-1");
  Pass();
  EXPECT_TRUE(TokensClaimedWith().empty());

  // The gate's sync first: the account's check has not been answered.
  account->holdAnswers = true;
  AccountAnswers(kDeclined);
  ASSERT_EQ(gate->GetState().Owner, "user-1");
  Pass();
  EXPECT_TRUE(TokensClaimedWith().empty());

  // The answer is a decline: the queue goes, and nothing is claimed.
  account->holdAnswers = false;
  ASSERT_TRUE(Eventually([&] { return gate->GetState().Ready; }));
  EXPECT_TRUE(gate->declined());
  Pass();
  EXPECT_TRUE(TokensClaimedWith().empty());
  EXPECT_TRUE(acquisition->snapshot().Queue->empty());

  // An account that shares: its own milestones go out under its token once its choice is known.
  AccountAnswers(kAccepted);
  claimStatus = 202;
  account->Restore("user-2");
  Pass();
  EXPECT_TRUE(TokensClaimedWith().empty());
  gate->GetState();
  ASSERT_TRUE(Eventually([&] { return gate->accepted(); }));
  // A token refresh publishes a new snapshot of the account and tells no listener: its choice
  // still holds for the claims, not only from the gate's next wake on.
  account->RefreshToken();
  EXPECT_TRUE(gate->accepted());
  acquisition->Record("profile_created");
  Pass();
  const auto tokens = TokensClaimedWith();
  ASSERT_FALSE(tokens.empty());
  for (const auto& t : tokens) EXPECT_EQ(t, "Bearer token-of-user-2");
}

// The queue a guest who shares could not claim waits for the account that signs in; once that
// account's answer is to share, the claim goes out then, not at the sender's next 30 s tick.
TEST_F(AttributionOrderTest, AnAccountThatSharesIsClaimedForWhenItsAnswerArrives) {
  GuestSharedAndItsClaimFailed();
  AccountAnswers(kAccepted);
  claimStatus = 202;
  ahead = std::chrono::minutes(1);  // the failed claim's retry is due
  account->Restore("user-3");
  gate->GetState();
  ASSERT_TRUE(Eventually([&] { return gate->accepted(); }));
  EXPECT_TRUE(Eventually([&] { return TokensClaimedWith() == std::vector<std::string>{"Bearer token-of-user-3"}; },
                         std::chrono::seconds(5)));
}

}  // namespace
}  // namespace ombrel::app
