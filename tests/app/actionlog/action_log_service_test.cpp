#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "action_log_fixture.h"
#include "app/actionlog/persistence.h"

namespace ombrel::app::testing_actionlog {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ombrel::testing::ReadFile;
using ombrel::testing::WriteFile;

nlohmann::json FileJson(const fs::path& dir) { return nlohmann::json::parse(ReadFile(dir / "action_log.json")); }

TEST_F(ActionLogTest, RetentionKeepsHundredEntriesAndTwentyFiveWatchers) {
  auto log = NewService();
  for (int i = 0; i < 101; ++i) log->Append(Command("c" + std::to_string(i)));
  auto entries = log->GetActionLog();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front().ID, "c100");
  EXPECT_EQ(entries.back().ID, "c1");  // the oldest went
  // One service owns the folder at a time: the first one's queued writes end before the next starts.
  log.reset();

  auto fresh = NewService();
  for (int i = 0; i < 30; ++i) fresh->appendVisual({}, Visual("w" + std::to_string(i), "watcher", "user:alice"));
  for (int i = 0; i < 30; ++i) fresh->appendVisual({}, Visual("v" + std::to_string(i), "vision", "user:alice"));
  entries = fresh->GetActionLog();
  size_t watchers = 0, visions = 0;
  for (const auto& e : entries) (e.Kind == "watcher" ? watchers : visions)++;
  EXPECT_EQ(watchers, 25u);
  EXPECT_EQ(visions, 30u);
  EXPECT_EQ(entries.back().ID, "w5");  // the five oldest watcher entries went
  fresh->Flush();
  EXPECT_EQ(FileJson(dir.path()).size(), 55u);
}

TEST_F(ActionLogTest, OwnersSeeOnlyTheirEntriesAndLateEntriesOfAnotherAccountAreNotHandedOn) {
  auto log = NewService();
  log->startup(events);
  std::vector<std::string> handed;
  log->setReceivers({.productAnalyticsAction = [&](const std::string& source, auto, bool) { handed.push_back(source); },
                     .sessionFeedback = [&](const engine::ActionLogEntry& e) { handed.push_back("feedback:" + e.ID); }});
  log->Append(Command("a1"));
  account->SignIn("bob");
  engine::ActionLogEntry late = Command("a2", "gateway");
  late.OwnerID = "user:alice";
  log->commandLogger()->Append(late);  // owner-bound: stays alice's
  log->Append(Command("b1", "gateway"));

  EXPECT_THAT(handed, ElementsAre("manual", "feedback:a1", "gateway", "feedback:b1"));
  const auto snap = log->GetActionLogSnapshot();
  EXPECT_EQ(snap.OwnerID, "user:bob");
  ASSERT_EQ(snap.Entries.size(), 1u);
  EXPECT_EQ(snap.Entries[0].ID, "b1");
  EXPECT_EQ(log->GetMetrics().CommandsToday, 1);

  // Clearing bob's log keeps alice's entries in memory and on disk.
  events->Clear();
  log->ClearActionLog();
  EXPECT_THAT(events->Names(), ElementsAre("ombrel:action-log-cleared", "ombrel:metrics"));
  EXPECT_EQ(nlohmann::json::parse(events->events[1].second)["commandsToday"], 0);
  EXPECT_TRUE(log->GetActionLog().empty());
  log->Flush();
  std::vector<std::string> ids;
  for (const auto& e : FileJson(dir.path())) ids.push_back(e["id"]);
  EXPECT_THAT(ids, ElementsAre("a2", "a1"));
}

TEST_F(ActionLogTest, MetricsCountTodaysCommandsOfTheOwner) {
  auto log = NewService();
  log->SetWatcherCounts(2, 5);
  EXPECT_EQ(log->GetMetrics().CommandsToday, 0);
  EXPECT_EQ(log->GetMetrics().MaxWatchers, 5);
  auto old = Command("old");
  old.Timestamp = "2024-03-04T23:59:59Z";
  log->Append(old);
  auto hit = Command("hit", " Manual ");
  hit.LatencyMs = 30;
  log->Append(hit);  // empty timestamp: now
  auto miss = Command("miss", "gateway");
  miss.LatencyMs = 61;
  log->Append(miss);
  log->appendVisual({}, Visual("v", "vision", "user:alice"));  // not a command
  const engine::Metrics m = log->GetMetrics();
  EXPECT_EQ(m.CommandsToday, 2);
  EXPECT_EQ(m.AvgLatencyMs, 45);
  EXPECT_DOUBLE_EQ(m.CacheHitRate, 0.5);
  EXPECT_EQ(m.ActiveWatchers, 2);
  EXPECT_EQ(log->GetActionLog()[1].Timestamp, "2024-03-05T12:00:00Z");
}

TEST_F(ActionLogTest, EventsWaitForStartupAndTheResponseTextChangesOnlyItsOwnEntry) {
  auto log = NewService();
  log->Append(Command("early"));
  EXPECT_TRUE(events->Names().empty());
  log->startup(events);
  log->Append(Command("x"));
  EXPECT_THAT(events->Names(), ElementsAre("ombrel:action-log-updated", "ombrel:metrics"));
  events->Clear();
  log->updateOwnerBoundResponseText("nope", "user:alice", "Done");
  log->updateOwnerBoundResponseText("x", "user:bob", "Done");
  log->updateOwnerBoundResponseText("x", "user:alice", "  ");
  EXPECT_TRUE(events->Names().empty());
  log->updateOwnerBoundResponseText(" x ", "user:alice", " Done ");
  log->updateOwnerBoundResponseText("x", "user:alice", "Done");  // the same text
  EXPECT_THAT(events->Names(), ElementsAre("ombrel:action-log-updated"));
  EXPECT_EQ(log->GetActionLog()[0].ResponseText, "Done");
}

TEST_F(ActionLogTest, AttributionHearsOfExecutedCommandsOnly) {
  auto log = NewService();
  std::vector<std::string> milestones;
  log->setReceivers({.acquisition = [&](const std::string& m) { milestones.push_back(m); }});
  log->Append(Command("failed", "manual", false));
  auto resolved = Command("resolved");
  resolved.Outcome = engine::CommandOutcome{.Outcome = "resolved"};
  log->Append(resolved);
  log->Append(Command("ok"));
  log->Flush();
  EXPECT_THAT(milestones, ElementsAre("first_action_executed"));
}

TEST_F(ActionLogTest, OwnerFollowsTheAccountState) {
  struct Case {
    AuthState state;
    std::string tokenUser;
    std::optional<ActionLogPersistedSession> persisted;
    std::string owner;
  };
  const std::vector<Case> cases = {
      {{"authenticated", " u1 ", "", ""}, "", std::nullopt, "user:u1"},
      {{"authenticated", "", "ada@example.com", ""}, "", std::nullopt, "email:ada@example.com"},
      {{"loading", "", "", ""}, "", ActionLogPersistedSession{"u9", "", ""}, "user:u9"},
      {{"loading", "", "", ""}, "tok", ActionLogPersistedSession{"u9", "", ""}, "user:tok"},
      {{"loading", "", "", ""}, "", ActionLogPersistedSession{"", "", "ada@example.com"}, "email:ada@example.com"},
      {{"loading", "", "", ""}, "", std::nullopt, "guest"},
      {{"guest", "u1", "", ""}, "", std::nullopt, "guest"},
      {{"unauthenticated", "u1", "", ""}, "", std::nullopt, "guest"},
  };
  for (const Case& c : cases) {
    account->state = c.state;
    account->tokenUser = c.tokenUser;
    account->persisted = c.persisted;
    EXPECT_EQ(actionLogOwnerID(account.get()), c.owner) << c.state.Status << " " << c.state.UserID;
  }
  EXPECT_EQ(actionLogOwnerID(nullptr), "");
}

TEST_F(ActionLogTest, TheFileRoundTripsWithItsOwnerOnlyMode) {
  {
    auto log = NewService();
    auto e = Command("c1");
    e.Outcome = engine::CommandOutcome{.CommandID = "cmd", .Lane = "local_cache", .Outcome = "executed"};
    log->Append(e);
    log->Flush();
  }
  EXPECT_EQ(fs::status(dir / "action_log.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto log = NewService();
  log->startup(events);
  const auto entries = log->GetActionLog();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].OwnerID, "user:alice");
  EXPECT_EQ(entries[0].CanonicalPhrase, "open the map");
  ASSERT_TRUE(entries[0].Outcome);
  EXPECT_EQ(entries[0].Outcome->Lane, "local_cache");
}

// A file that does not load must not be replaced by the next change: it may hold the entries
// of every owner.
TEST_F(ActionLogTest, ADamagedFileIsSetAsideNotOverwritten) {
  for (const std::string& damaged : {std::string(R"({"id":"not-a-list"})"), std::string(R"([{"id":"c1","success":tr)")}) {
    ombrel::testing::TempDir folder;
    WriteFile(folder / "action_log.json", damaged);
    auto log = std::make_unique<ActionLogService>(ActionLogOptions{folder.path(), &clock, nullptr});
    log->startup(events);
    EXPECT_TRUE(log->GetActionLog().empty());
    log->Append(Command("new"));
    log->Flush();
    std::vector<std::string> asides;
    for (const auto& item : fs::directory_iterator(folder.path())) {
      const std::string name = item.path().filename().string();
      if (name.starts_with("action_log.json.damaged-")) asides.push_back(ReadFile(item.path()));
    }
    EXPECT_THAT(asides, ElementsAre(damaged));
    EXPECT_EQ(FileJson(folder.path()).size(), 1u);
  }
}

}  // namespace
}  // namespace ombrel::app::testing_actionlog

namespace ombrel::app::testing_actionlog {
namespace {

// Entries as large as may be logged fill the log to its retention and one past: the file stays
// within what its reader takes, and the next start reads every entry. Larger ones are refused
// with the reason and never logged.
TEST_F(ActionLogTest, EntriesAtTheirBoundKeepTheFileReadableAndLargerOnesAreRefused) {
  auto log = NewService();
  auto big = [](int i) {
    engine::ActionLogEntry e = Command("c" + std::to_string(i));
    e.Phrase = std::string(kActionLogPhraseMaxBytes, 'p');
    e.ResponseText = std::string(kActionLogEntryMaxBytes - 2 * kActionLogPhraseMaxBytes - 1024, 'r');
    return e;
  };
  for (int i = 0; i <= static_cast<int>(kActionLogMaxEntries); ++i) {
    ASSERT_FALSE(checkActionLogEntryBounds(big(i))) << i;
    log->Append(big(i));
  }
  const struct {
    engine::ActionLogEntry entry;
    std::string error;
  } rows[] = {
      {[&] {
         auto e = big(500);
         e.Phrase += "p";
         return e;
       }(),
       "action log phrase exceeds 4096 bytes"},
      {[&] {
         auto e = big(501);
         e.ResponseText += std::string(kActionLogPhraseMaxBytes * 2, 'r');
         return e;
       }(),
       "action log entry exceeds 262144 bytes"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(checkActionLogEntryBounds(row.entry).Message(), row.error);
    log->Append(row.entry);
  }
  ASSERT_EQ(log->GetActionLog().size(), kActionLogMaxEntries);
  EXPECT_EQ(log->GetActionLog().front().ID, "c100") << "a refused entry was logged";
  log.reset();

  EXPECT_LE(fs::file_size(dir / "action_log.json"), 64u << 20);
  auto again = NewService();
  again->startup(events);
  EXPECT_EQ(again->GetActionLog().size(), kActionLogMaxEntries);
}

}  // namespace
}  // namespace ombrel::app::testing_actionlog
