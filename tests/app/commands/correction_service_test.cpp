#include "app/commands/correction_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_fakes.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using resolver::CorrectionEntry;
using testing::FakeCommandAccount;
using testing::FakeCorrectionResolver;
using testing::FakeGateway;
using testing::FakeProfiles;

constexpr const char* kP = "6f1c2a9e-3b4d-4c5e-8f70-1a2b3c4d5e6f";
constexpr const char* kOther = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The file store, with a hook at every load.
class HookedStore final : public resolver::CorrectionStore {
 public:
  explicit HookedStore(std::filesystem::path dir) : real_(std::move(dir)) {}
  base::Result<std::optional<std::vector<CorrectionEntry>>> Load(const std::string& id) override {
    if (onLoad) std::exchange(onLoad, nullptr)();
    return real_.Load(id);
  }
  base::Error Save(const std::string& id,
                   const std::optional<std::vector<CorrectionEntry>>& list) override {
    ++saves;
    return real_.Save(id, list);
  }
  std::function<void()> onLoad;
  int saves = 0;

 private:
  resolver::FileCorrectionStore real_;
};

class CorrectionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    account_->SignIn("u1", "u1@example.com", "t1");
    for (const char* id : {kP, kOther}) profiles_->Save(CommandProfile{id, "Mine", {}, {}}, false);
    service_.Wire(resolver_, store_, gateway_);
    service_.setCorrectionPolicyProvider([this] { return policy_; });
    service_.setCorrectionPolicyMutationGate(
        [this](const std::string& c, const std::string& p, const std::function<void()>& change) {
          if (c != pipeline_.inputContextID || p != pipeline_.inputPolicyID) return false;
          change();
          return true;
        });
  }
  base::Error Submit(const std::string& phrase, const std::string& policy = "pol-1",
                     const std::string& profile = kP, const std::string& game = "elite") {
    return service_.SubmitCorrection(profile, phrase, "wrong", "right", "single_action", game,
                                     policy);
  }
  std::vector<CorrectionEntry> Stored(const std::string& profile = kP) {
    auto list = resolver::FileCorrectionStore(dir_.path()).Load(profile);
    EXPECT_TRUE(list) << list.error().Message();
    return list ? list->value_or(std::vector<CorrectionEntry>{}) : std::vector<CorrectionEntry>{};
  }

  ::ombrel::testing::TempDir dir_;
  std::shared_ptr<FakeCommandAccount> account_ = std::make_shared<FakeCommandAccount>();
  std::shared_ptr<FakeProfiles> profiles_ = std::make_shared<FakeProfiles>();
  std::shared_ptr<HookedStore> store_ = std::make_shared<HookedStore>(dir_.path());
  std::shared_ptr<FakeCorrectionResolver> resolver_ = std::make_shared<FakeCorrectionResolver>();
  std::shared_ptr<FakeGateway> gateway_ = std::make_shared<FakeGateway>();
  CorrectionPolicy policy_{"ctx-1", "pol-1"};
  CorrectionPolicy pipeline_{"ctx-1", "pol-1"};
  CorrectionService service_{account_, profiles_};
};

TEST_F(CorrectionServiceTest, OneCorrectionPerCanonicalPhraseAndPolicy) {
  ASSERT_FALSE(Submit("Gear down"));
  ASSERT_FALSE(Submit("  gear   DOWN! "));
  std::vector<CorrectionEntry> list = Stored();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Phrase, "gear   DOWN!");
  EXPECT_EQ(list[0].CanonicalPhrase, "gear down");
  EXPECT_EQ(list[0].InputContextID, "ctx-1");
  EXPECT_EQ(list[0].SpeechLocale, "en-US");
  EXPECT_EQ(list[0].OwnerID, "u1");
  EXPECT_FALSE(list[0].Synced);
  EXPECT_EQ(resolver_->profile, kP);
  EXPECT_EQ(resolver_->loaded.size(), 1u);

  policy_ = pipeline_ = {"ctx-2", "pol-2"};
  ASSERT_FALSE(Submit("gear down", "pol-2"));
  EXPECT_EQ(Stored().size(), 2u);

  // The list shows canonical phrases computed afresh, whatever the file says.
  list = Stored();
  list[0].CanonicalPhrase = "tampered";
  ASSERT_FALSE(resolver::FileCorrectionStore(dir_.path()).Save(kP, list));
  auto shown = service_.GetCorrections(kP);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at(0).CanonicalPhrase, "gear down");

  // Deleting removes the phrase under the current policy only.
  ASSERT_FALSE(service_.DeleteCorrection(kP, "GEAR DOWN"));
  list = Stored();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].InputPolicyID, "pol-1");
}

TEST_F(CorrectionServiceTest, AnotherInputPolicyWritesNoFile) {
  const std::filesystem::path file = dir_ / (std::string("corrections_") + kP + ".json");
  EXPECT_EQ(Submit("gear down", "pol-old"), errCorrectionPolicyChanged());
  EXPECT_EQ(Submit("gear down", ""), errCorrectionPolicyChanged());
  pipeline_ = {"ctx-1", "pol-9"};  // the pipeline moved on after the provider answered
  EXPECT_EQ(Submit("gear down"), errCorrectionPolicyChanged());
  service_.setCorrectionPolicyMutationGate(nullptr);
  EXPECT_EQ(Submit("gear down"), errCorrectionPolicyChanged());
  policy_ = {"", "pol-1"};
  EXPECT_EQ(Submit("gear down").Message(), "correction language policy unavailable");
  EXPECT_EQ(Submit(" ... ").Message(), "correction phrase is required");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(store_->saves, 0);
}

TEST_F(CorrectionServiceTest, ProfileIDsOtherThanTheStoresFormAndHiddenProfilesAreRefused) {
  const std::vector<std::string> ids = {"../../settings", "p1",
                                       "6F1C2A9E-3B4D-4C5E-8F70-1A2B3C4D5E6F",
                                       std::string(kP) + ".json",
                                       "{6f1c2a9e-3b4d-4c5e-8f70-1a2b3c4d5e6f}"};
  for (const std::string& id : ids) {
    EXPECT_EQ(Submit("gear down", "pol-1", id).Message().rfind("invalid profile ID", 0), 0u) << id;
    EXPECT_EQ(service_.GetCorrections(id).error().Message().rfind("invalid profile ID", 0), 0u);
    EXPECT_EQ(service_.DeleteCorrection(id, "x").Message().rfind("invalid profile ID", 0), 0u);
  }
  profiles_->Hide(kOther);
  EXPECT_EQ(Submit("gear down", "pol-1", kOther).Message(), std::string("profile not found: ") + kOther);
  EXPECT_FALSE(service_.GetCorrections(kOther));
  EXPECT_EQ(store_->saves, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  account_->Guest();
  EXPECT_EQ(Submit("gear down"), errCorrectionSignInRequired());
  EXPECT_EQ(service_.GetCorrections(kP).error(), errCorrectionSignInRequired());
}

TEST_F(CorrectionServiceTest, ASignInBetweenLoadAndReturnIsASessionChange) {
  ASSERT_FALSE(Submit("gear down"));
  store_->onLoad = [&] { account_->SignIn("u2", "u2@example.com", "t2"); };
  EXPECT_EQ(service_.GetCorrections(kP).error(), errCorrectionSessionChanged());
  account_->SignIn("u1", "u1@example.com", "t1");
  store_->onLoad = [&] { account_->Rename("Someone"); };
  EXPECT_EQ(Submit("flaps"), errCorrectionSessionChanged());
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(CorrectionServiceTest, TheSyncSendsEachCorrectionOnceAndOnlyForItsOwner) {
  service_.SetActiveProfile(kP);
  gateway_->Fail(base::Error::New("gateway down"));
  ASSERT_FALSE(Submit("gear down"));
  service_.flushSync();
  ASSERT_EQ(gateway_->sent().size(), 1u);
  EXPECT_FALSE(Stored()[0].Synced);

  // Account B takes over the profile: A's unsynced correction must not travel with B's token.
  gateway_->Fail({});
  account_->SignIn("u2", "u2@example.com", "t2");
  ASSERT_FALSE(Submit("flaps up"));
  service_.flushSync();
  service_.flushSync();
  std::vector<FakeGateway::Sent> sent = gateway_->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.Phrase, "flaps up");
  EXPECT_EQ(sent[1].token, "t2");
  EXPECT_EQ(sent[1].request.InputContextID, "ctx-1");
  EXPECT_EQ(sent[1].request.SpeechLocale, "en-US");

  // A comes back: now A's correction goes, under A's session, once.
  account_->SignIn("u1", "u1@example.com", "t1b");
  service_.flushSync();
  service_.flushSync();
  sent = gateway_->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].request.Phrase, "gear down");
  EXPECT_EQ(sent[2].token, "t1b");
  for (const CorrectionEntry& e : Stored()) EXPECT_TRUE(e.Synced) << e.Phrase;

  // Signed out, nothing is sent.
  account_->SignOut();
  service_.flushSync();
  EXPECT_EQ(gateway_->sent().size(), 3u);
}

TEST_F(CorrectionServiceTest, ALocalGamesCorrectionWaitsForItsContent) {
  service_.SetActiveProfile(kP);
  ASSERT_FALSE(Submit("boost", "pol-1", kP, "local-my-game"));
  service_.flushSync();
  EXPECT_TRUE(gateway_->sent().empty());
  gateway::ResolvePolicyRequest content;
  content.GameID = "local-my-game";
  content.GameContent = gateway::ResolveContent{};
  content.Bindings = {{"boost", R"({"key":"B"})"}};
  {
    std::lock_guard lk(resolver_->mu_);
    resolver_->contentPolicy = "pol-1";
    resolver_->content = content;
  }
  service_.flushSync();
  ASSERT_EQ(gateway_->sent().size(), 1u);
  EXPECT_TRUE(gateway_->sent()[0].request.GameContent);
  EXPECT_EQ(gateway_->sent()[0].request.Bindings.at("boost"), R"({"key":"B"})");
}

TEST_F(CorrectionServiceTest, SignOutClearsTheResolverAndARenameDoesNot) {
  service_.startup(base::Context::Background());
  ASSERT_FALSE(Submit("gear down"));
  EXPECT_EQ(resolver_->profile, kP);
  account_->Rename("New name");
  EXPECT_EQ(resolver_->profile, kP);
  account_->SignOut();
  EXPECT_EQ(resolver_->profile, "");
  EXPECT_TRUE(resolver_->loaded.empty());
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(CorrectionServiceTest, DeletingWithoutAFileSavesAnEmptyOne) {
  ASSERT_FALSE(service_.DeleteCorrection(kOther, "anything"));
  const std::string text =
      ::ombrel::testing::ReadFile(dir_ / (std::string("corrections_") + kOther + ".json"));
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(R"({"version":1,"items":null})"));
}

TEST_F(CorrectionServiceTest, ANewCorrectionTriggersTheSyncLoop) {
  service_.startup(base::Context::Background());
  service_.SetActiveProfile(kP);
  ASSERT_FALSE(Submit("gear down"));
  for (int i = 0; i < 500 && gateway_->sent().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(gateway_->sent().size(), 1u);
  EXPECT_EQ(gateway_->sent()[0].token, "t1");
}

}  // namespace
}  // namespace ombrel::app
