#include "app/commands/manual_index_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

#include "command_fakes.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using testing::FakeCommandAccount;
using testing::FakeIndexResolver;
using testing::FakeProfiles;
using testing::Manual;
using testing::RecordingEvents;

const std::vector<resolver::ManualCommand> kGear = {Manual("g", "lower the landing gear"),
                                                    Manual("l", "toggle the cabin lights")};
const std::vector<resolver::ManualCommand> kGearEdited = {Manual("g", "raise the landing gear")};
const std::vector<resolver::ManualCommand> kNothingIndexable = [] {
  resolver::ManualCommand off = Manual("x", "switch it off");
  off.Enabled = false;
  return std::vector<resolver::ManualCommand>{off};
}();

std::vector<std::string> StatesOf(const std::vector<RecordingEvents::Event>& events,
                                  const std::string& id) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name != kIndexStatusEvent) continue;
    json j = json::parse(e.payload);
    if (j["profileId"] == id) out.push_back(j["state"]);
  }
  return out;
}

std::vector<json> Notices(const std::vector<RecordingEvents::Event>& events) {
  std::vector<json> out;
  for (const auto& e : events) {
    if (e.name == kIndexFailuresEvent) out.push_back(json::parse(e.payload)["profiles"]);
  }
  return out;
}

class ManualIndexServiceTest : public ::testing::Test {
 protected:
  void Start(bool enabled = true) {
    ManualIndexServiceOptions o;
    o.enabled = enabled;
    o.builder = [this](const base::Context& ctx, const std::vector<resolver::ManualCommand>& c)
        -> base::Result<std::shared_ptr<const resolver::PreparedManualIndex>> {
      builds_.fetch_add(1);
      if (hold_.exchange(false)) {
        held_.store(true);
        ctx.Wait();
      }
      if (fail_.load()) return base::Fail(base::Error::New("boom"));
      return resolver::PrepareManualIndex(ctx, c);
    };
    service_ = std::make_unique<ManualCommandIndexService>(account_, profiles_, events_, o);
    service_->setAuthResetHandler([this](uint64_t g) {
      std::lock_guard lk(refreshMu_);
      resets_.push_back(g);
    });
    service_->setRefreshHandler([this](const std::string& id) {
      std::lock_guard lk(refreshMu_);
      refreshed_.push_back(id);
    });
    service_->startup(base::Context::Background());
  }
  void TearDown() override {
    if (service_) service_->shutdown();
  }
  bool WaitStates(const std::string& id, const std::vector<std::string>& want) {
    const bool ok = events_->WaitFor([&](const auto& ev) { return StatesOf(ev, id) == want; });
    EXPECT_TRUE(ok) << "got " << json(StatesOf(events_->events(), id)).dump();
    return ok;
  }
  std::vector<uint64_t> Resets() {
    std::lock_guard lk(refreshMu_);
    return resets_;
  }
  void WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(cond());
  }

  std::shared_ptr<FakeCommandAccount> account_ = std::make_shared<FakeCommandAccount>();
  std::shared_ptr<FakeProfiles> profiles_ = std::make_shared<FakeProfiles>();
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::unique_ptr<ManualCommandIndexService> service_;
  std::atomic<int> builds_{0};
  std::atomic<bool> hold_{false}, held_{false}, fail_{false};
  std::vector<uint64_t> resets_;
  std::mutex refreshMu_;  // guards resets_ and refreshed_
  std::vector<std::string> refreshed_;
};

TEST_F(ManualIndexServiceTest, AnEditDuringABuildRestartsItForTheNewListOnly) {
  account_->SignIn("u1", "u1@example.com", "t1");
  profiles_->Save({"p1", "Ship", kGear, {}}, false);
  hold_ = true;
  Start();
  WaitFor([&] { return held_.load(); });
  profiles_->Save({"p1", "Ship", kGearEdited, {}});
  WaitStates("p1", {"queued", "building", "queued", "building", "ready"});
  EXPECT_EQ(builds_.load(), 2);
  // The start-up batch closed with no failures: an empty notice after the session's own.
  events_->WaitFor([](const auto& ev) { return Notices(ev).size() >= 2; });
  for (const json& n : Notices(events_->events())) EXPECT_EQ(n, json::array());

  // The ready index is the edited list's: loading the profile installs it, no new build.
  auto r = std::make_shared<FakeIndexResolver>();
  ASSERT_TRUE(service_->restoreActiveManualCommands(Resets().empty() ? 1 : Resets().back(), "", {}));
  service_->loadResolverManualProfile("p1", {}, {}, r);
  EXPECT_TRUE(r->installed);
  EXPECT_TRUE(service_->installPreparedIndex("p1", kGearEdited, r));
  EXPECT_FALSE(service_->installPreparedIndex("p1", kGear, r));
  EXPECT_EQ(builds_.load(), 2);
}

TEST_F(ManualIndexServiceTest, ContinuingWithoutIndexingDisablesUntilARebuild) {
  account_->SignIn("u1", "", "t1");
  profiles_->Save({"p1", "Ship", kGear, {}}, false);
  fail_ = true;
  Start();
  WaitStates("p1", {"queued", "building", "failed"});
  events_->WaitFor([](const auto& ev) {
    auto n = Notices(ev);
    return !n.empty() && n.back().size() == 1;
  });
  EXPECT_EQ(Notices(events_->events()).back(), json::parse(R"([{"id":"p1","name":"Ship"}])"));
  EXPECT_EQ(service_->GetProfileStatus("p1").Message, kIndexFailedMessage);

  auto r = std::make_shared<FakeIndexResolver>();
  service_->setActiveResolver(r);
  service_->ContinueWithoutManualCommandIndexing();
  std::vector<RecordingEvents::Event> ev = events_->events();
  ASSERT_GE(ev.size(), 2u);
  const json status = json::parse(ev[ev.size() - 2].payload);
  EXPECT_EQ(status, json({{"profileId", "p1"},
                          {"profileName", "Ship"},
                          {"state", "disabled"},
                          {"message", std::string(kIndexSessionDisabledMessage)},
                          {"hasManualCommands", true}}));
  EXPECT_EQ(Notices(ev).back(), json::array());
  EXPECT_TRUE(service_->GetStartupFailures().empty());
  EXPECT_EQ(r->log.back(), "clear-index");

  // An edit still reaches exact matching, but builds nothing and says nothing.
  ASSERT_TRUE(service_->restoreActiveManualCommands(Resets().empty() ? 1 : Resets().back(), "p1", kGear));
  const size_t events_before = events_->events().size();
  const int builds_before = builds_.load();
  profiles_->Save({"p1", "Ship", kGearEdited, {}});
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(r->commands.size(), 1u);
  EXPECT_EQ(events_->events().size(), events_before);
  EXPECT_EQ(builds_.load(), builds_before);

  fail_ = false;
  ASSERT_FALSE(service_->RebuildProfile("p1"));
  WaitStates("p1", {"queued", "building", "failed", "disabled", "queued", "building", "ready"});
  EXPECT_EQ(builds_.load(), builds_before + 1);
}

TEST_F(ManualIndexServiceTest, RetryRebuildsTheFailedStartupProfiles) {
  account_->SignIn("u1", "", "t1");
  profiles_->Save({"b", "Same", kGear, {}}, false);
  profiles_->Save({"a", "Same", kGear, {}}, false);
  profiles_->Save({"c", "Quiet", kNothingIndexable, {}}, false);
  fail_ = true;
  Start();
  WaitStates("b", {"queued", "building", "failed"});
  WaitFor([&] { return service_->GetStartupFailures().size() == 2; });
  const auto failures = service_->GetStartupFailures();
  EXPECT_EQ(failures[0], (ManualCommandIndexProfile{"a", "Same"}));
  EXPECT_EQ(failures[1], (ManualCommandIndexProfile{"b", "Same"}));
  EXPECT_EQ(service_->GetProfileStatus("c").State, "not_needed");

  fail_ = false;
  ASSERT_FALSE(service_->RetryStartupFailures());
  WaitStates("b", {"queued", "building", "failed", "queued", "building", "ready"});
  WaitFor([&] { return service_->GetStartupFailures().empty(); });
  events_->WaitFor([](const auto& ev) { return Notices(ev).back() == json::array(); });
  ASSERT_FALSE(service_->RetryStartupFailures());  // nothing left: nothing done
}

TEST_F(ManualIndexServiceTest, SessionsFollowTheAccount) {
  account_->SignIn("", "", "t0");  // authenticated without user ID or e-mail: no session
  profiles_->Save({"p1", "Ship", kGear, {}}, false);
  Start();
  profiles_->Save({"p1", "Ship", kGear, {}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(builds_.load(), 0);
  EXPECT_EQ(service_->RebuildProfile("p1").Message(),
            "sign in or continue as guest before rebuilding manual command indexes");

  account_->Guest();  // a guest indexes like an account
  WaitStates("p1", {"queued", "building", "ready"});
  WaitFor([&] { return Resets().size() == 1; });
  account_->Rename("same key");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Resets().size(), 1u);
  EXPECT_EQ(service_->GetProfileStatus("p1").State, "ready");

  // Signing out drops every state and sends an empty notice after the reset handler ran.
  events_->Clear();
  account_->SignOut();
  WaitFor([&] { return Resets().size() == 2; });
  events_->WaitFor([](const auto& ev) { return !Notices(ev).empty(); });
  EXPECT_GT(Resets()[1], Resets()[0]);
  EXPECT_EQ(service_->GetProfileStatus("p1").State, "missing");
  EXPECT_TRUE(StatesOf(events_->events(), "p1").empty());
}

TEST_F(ManualIndexServiceTest, AResolverAfterAnAccountChangeWaitsForTheRestore) {
  account_->SignIn("u1", "", "t1");
  profiles_->Save({"p1", "Ship", kGear, {}}, false);
  Start();
  WaitStates("p1", {"queued", "building", "ready"});
  WaitFor([&] { return Resets().size() == 1; });
  auto r = std::make_shared<FakeIndexResolver>();
  service_->setActiveResolver(r);
  EXPECT_TRUE(r->invalidated);
  EXPECT_FALSE(service_->restoreActiveManualCommands(Resets()[0] - 1, "p1", kGear));
  EXPECT_TRUE(r->invalidated);
  ASSERT_TRUE(service_->restoreActiveManualCommands(Resets()[0], "p1", kGear));
  EXPECT_FALSE(r->invalidated);
  EXPECT_TRUE(service_->installPreparedIndex("p1", kGear, r));

  // The account switched but this service has not heard yet: no index of the old account.
  account_->SignInUnannounced("u2", "t2");
  r->installed.reset();
  EXPECT_FALSE(service_->installPreparedIndex("p1", kGear, r));
  EXPECT_FALSE(r->installed);
}

// A profile loaded without a ready index is built for, and the list is handed over once: to the
// resolver it is loaded into, and to another active resolver that serves the profile.
TEST_F(ManualIndexServiceTest, LoadingWithoutAnIndexQueuesABuildAndHandsTheListOverOnce) {
  account_->SignIn("u1", "", "t1");
  Start();
  WaitFor([&] { return Resets().size() == 1; });
  // The sign-in's start-up batch has looked (and found nothing to build) before p1 is saved, so
  // it hands nothing over on its own.
  WaitFor([&] { return profiles_->listings.load() >= 1; });
  auto r = std::make_shared<FakeIndexResolver>();
  service_->setActiveResolver(r);
  ASSERT_TRUE(service_->restoreActiveManualCommands(Resets()[0], "", {}));
  profiles_->Save({"p1", "Ship", kGear, {}}, false);
  r->log.clear();
  service_->loadResolverManualProfile("p1", {}, {}, r);
  WaitStates("p1", {"queued", "building", "ready"});
  EXPECT_EQ(r->log, std::vector<std::string>{"load p1"});
  EXPECT_EQ(r->commands.size(), kGear.size());

  auto other = std::make_shared<FakeIndexResolver>();
  other->LoadManualProfile("p1", kGear, {});
  service_->setActiveResolver(other);
  profiles_->Save({"p1", "Ship", kGearEdited, {}}, false);
  r->log.clear();
  service_->loadResolverManualProfile("p1", {}, {}, r);
  EXPECT_EQ(r->log, std::vector<std::string>{"load p1"});
  ASSERT_EQ(other->commands.size(), 1u);
  EXPECT_EQ(other->commands[0].Phrase, "raise the landing gear");
  WaitStates("p1", {"queued", "building", "ready", "queued", "building", "ready"});
  EXPECT_EQ(builds_.load(), 2);
}

TEST_F(ManualIndexServiceTest, DeletedProfileBecomesNotNeededAndStatusAnswers) {
  account_->SignIn("u1", "", "t1");
  profiles_->Save({"p1", "Ship", kGear, {}}, false);
  hold_ = true;
  Start();
  WaitFor([&] { return held_.load(); });
  profiles_->Delete("p1");
  WaitStates("p1", {"queued", "building", "not_needed"});
  EXPECT_EQ(service_->GetProfileStatus("p1"),
            (ManualCommandIndexStatus{"p1", "", "not_needed", "", false}));
  {
    std::lock_guard lk(refreshMu_);
    EXPECT_EQ(refreshed_, (std::vector<std::string>{"p1"}));
  }
  EXPECT_EQ(service_->GetProfileStatus("unknown"),
            (ManualCommandIndexStatus{"unknown", "", "not_needed", "", false}));
  EXPECT_EQ(service_->RebuildProfile("unknown").Message(), "profile not found: unknown");
}

// The whole hand-off over a real resolver, with a refresh handler that installs the new index
// the way the voice engine's does.
TEST(ManualIndexHandOffTest, ForgivingMatchingFollowsEditsThroughARealResolver) {
  auto account = std::make_shared<FakeCommandAccount>();
  auto profiles = std::make_shared<FakeProfiles>();
  auto events = std::make_shared<RecordingEvents>();
  account->SignIn("u1", "", "t1");
  profiles->Save({"p1", "Ship", {Manual("f", "fire missiles")}, {}}, false);
  ManualIndexServiceOptions o;
  o.enabled = true;
  ManualCommandIndexService service(account, profiles, events, o);
  auto real = resolver::NewFastTrackResolver(nullptr, nullptr, nullptr);
  auto r = AdaptManualIndexResolver(real);
  std::atomic<uint64_t> reset{0};
  service.setAuthResetHandler([&](uint64_t g) { reset = g; });
  service.setRefreshHandler([&](const std::string& id) {
    auto p = profiles->GetProfile(id);
    if (!p || !service.installPreparedIndex(id, p->ManualCommands, r)) real->ClearManualIndex();
  });
  service.setActiveResolver(r);
  service.startup(base::Context::Background());
  events->WaitFor([](const auto& ev) { return StatesOf(ev, "p1").size() == 3; });
  for (int i = 0; i < 500 && reset == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(real->ResolveExactManual("fire missiles", "p1", "").Matched);  // not restored yet
  ASSERT_TRUE(service.restoreActiveManualCommands(reset, "p1", {}));
  service.loadResolverManualProfile("p1", {}, {}, r);
  EXPECT_EQ(real->ResolveManualOnly("fire missile", "p1", "").Source, "manual_fuzzy");

  events->Clear();
  profiles->Save({"p1", "Ship", {Manual("f", "launch torpedoes")}, {}});
  EXPECT_EQ(real->ResolveExactManual("launch torpedoes", "p1", "").Source, "manual");
  events->WaitFor([](const auto& ev) {
    auto s = StatesOf(ev, "p1");
    return !s.empty() && s.back() == "ready";
  });
  EXPECT_EQ(real->ResolveManualOnly("launch torpedo", "p1", "").Source, "manual_fuzzy");
  EXPECT_FALSE(real->ResolveManualOnly("fire missile", "p1", "").Matched);
  service.shutdown();
  (void)real->Close();
}

TEST(ManualIndexDisabledTest, ForgivingMatchingSwitchedOff) {
  auto account = std::make_shared<FakeCommandAccount>();
  auto profiles = std::make_shared<FakeProfiles>();
  account->SignIn("u1", "", "t1");
  profiles->Save({"p1", "Ship", kGear, {}}, false);
  ManualIndexServiceOptions o;
  o.enabled = false;
  ManualCommandIndexService service(account, profiles, nullptr, o);
  service.startup(base::Context::Background());
  EXPECT_EQ(service.GetProfileStatus("p1"),
            (ManualCommandIndexStatus{"p1", "Ship", "disabled",
                                      std::string(kForgivingDisabledMessage), true}));
  EXPECT_EQ(service.RebuildProfile("p1").Message(), "forgiving manual command matching is disabled");
  EXPECT_EQ(service.RetryStartupFailures().Message(),
            "forgiving manual command matching is disabled");
  service.shutdown();
  EXPECT_FALSE(service.restoreActiveManualCommands(1, "p1", kGear));
}

TEST(ManualIndexRecordsTest, SessionKeys) {
  EXPECT_EQ(manualCommandIndexSessionKey({"guest", "u", "e", ""}), "guest");
  EXPECT_EQ(manualCommandIndexSessionKey({"authenticated", " u1 ", " A@B.c ", ""}),
            "authenticated:2:u1:5:a@b.c");
  EXPECT_EQ(manualCommandIndexSessionKey({"authenticated", "", "", "n"}), "");
  EXPECT_EQ(manualCommandIndexSessionKey({"loading", "u1", "", ""}), "");
  EXPECT_EQ(FailureNoticeJson({}), R"({"profiles":[]})");
}

}  // namespace
}  // namespace ombrel::app
