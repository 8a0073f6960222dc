#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "engine/pipeline/response/action_log_response_tracker.h"
#include "engine/pipeline/response/command_outcome.h"
#include "engine/fakes/memory_action_logger.h"
#include "engine/fakes/pipeline_fixture.h"

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PipelineParts;
using testing::PipelineTest;
using namespace std::chrono_literals;

TEST(CommandOutcome, StageLaneAndOutcome) {
  struct Case {
    const char* source;
    const char* action;
    bool success;
    const char* stage;
    const char* lane;
    const char* outcome;
  };
  for (const Case& tc : {
           Case{"gateway", "noop", true, "resolution", "remote_ai", "noop"},
           Case{"gateway", "communication", false, "resolution", "remote_ai", "communication"},
           Case{"ai", "noop", true, "execution", "remote_ai", "executed"},
           Case{" Manual_Fuzzy ", "gear", true, "execution", "manual", "executed"},
           Case{"learned", "gear", false, "execution", "local_cache", "execution_failed"},
           Case{"proximity", "gear", true, "execution", "local_cache", "executed"},
           Case{"quick_react", "gear", true, "execution", "quick_react", "executed"},
           Case{"somewhere", "gear", true, "execution", "unknown", "executed"},
       }) {
    SCOPED_TRACE(std::string(tc.source) + " " + tc.action);
    CommandOutcome o = newLocalCommandOutcome(tc.source, tc.action, tc.success, -5);
    EXPECT_EQ(o.Stage, tc.stage);
    EXPECT_EQ(o.Lane, tc.lane);
    EXPECT_EQ(o.Outcome, tc.outcome);
    EXPECT_EQ(o.Durations.TimeToActionMs, 0);
    EXPECT_EQ(o.CommandID.size(), 36u);
  }
}

TEST(CommandOutcome, EntryIDsAreUniqueEvenInOneNanosecond) {
  const auto now = std::chrono::system_clock::now();
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(nextActionLogEntryID(now));
  EXPECT_EQ(ids.size(), 1000u);
  // Still the decimal nanoseconds of the wall clock for a later time.
  const auto later = now + 1h;
  EXPECT_EQ(nextActionLogEntryID(later),
            std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               later.time_since_epoch())
                               .count()));
}

TEST(CommandOutcome, ExecutionTelemetryProperties) {
  ResolveResult r;
  r.ActionType = "keyboard";
  r.Action = "LCTRL+S";
  EXPECT_EQ(actionExecutionTelemetryMetadata({}, 1500us, r),
            (TelemetryMetadata{{"action_type", "keyboard"},
                               {"action_id", "LCTRL+S"},
                               {"success", "true"},
                               {"duration_ms", "1"},
                               {"keys", "LCTRL+S"}}));
  r.ActionType = "vjoy";
  r.Action = "1:btn:4";
  auto m = actionExecutionTelemetryMetadata(base::Error::New("driver refused"), 0s, r);
  EXPECT_EQ(m.at("action"), "1:btn:4");
  EXPECT_EQ(m.at("error"), "driver refused");
  EXPECT_EQ(m.at("success"), "false");
  EXPECT_FALSE(m.contains("keys"));
}

class OutcomesTest : public PipelineTest {
 protected:
  void ApplyProfile() {
    auto t = pipeline->BeginProfileConfigurationTransition();
    PipelineProfileConfiguration c;
    c.ProfileID = "p1";
    c.ProfileName = "Flight";
    c.ActiveBindingSetID = "set-a";
    c.Bindings = {{"gear", nlohmann::json{{"description", "Landing gear"}}}};
    ASSERT_TRUE(pipeline->ApplyProfileConfiguration(t, c));
  }
};

TEST_F(OutcomesTest, EntryWithoutLoggerIsOneUIEvent) {
  ApplyProfile();
  // No transcript was ever ready: the caller's latency is used.
  ActionLogEntry e = peer->NewEntry("lower the gear", "gear", "manual", true, 42, " cmd-1 ");
  EXPECT_EQ(e.LatencyMs, 42);
  EXPECT_EQ(e.ProfileID, "p1");
  EXPECT_EQ(e.ProfileName, "Flight");
  EXPECT_EQ(e.BindingSetID, "set-a");
  ASSERT_TRUE(e.Outcome);
  EXPECT_EQ(e.Outcome->CommandID, "cmd-1");
  EXPECT_EQ(e.Outcome->Lane, "manual");
  // Local time to the second, with its zone.
  EXPECT_EQ(e.Timestamp.find('.'), std::string::npos);
  peer->Append(e);
  auto events = parts.events.Payloads("ombrel:action-log");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("id"), e.ID);
  EXPECT_EQ(events[0].at("outcome").at("stage"), "execution");
  // Stopped: entries are dropped.
  ASSERT_TRUE(pipeline->Stop().ok());
  peer->Append(e);
  EXPECT_EQ(parts.events.Count("ombrel:action-log"), 1u);
}

TEST_F(OutcomesTest, TranscriptLatencyOnTheOutcomeClock) {
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
  peer->SetOutcomeNow([t0] { return t0 + 250ms; });
  EXPECT_EQ(peer->TranscriptLatencyMs(), 0);
  peer->SetTranscriptReadyAt(t0);
  EXPECT_EQ(peer->TranscriptLatencyMs(), 250);
  EXPECT_EQ(peer->NewEntry("x", "gear", "manual", true, 7).LatencyMs, 250);
  peer->SetTranscriptReadyAt(t0 + 1s);  // in the future: no latency, the fallback applies
  EXPECT_EQ(peer->NewEntry("x", "gear", "manual", true, 7).LatencyMs, 7);
}

TEST_F(OutcomesTest, PreviousActionContextRules) {
  ApplyProfile();
  peer->RecordContext("raise gear", "gear", " System ");
  EXPECT_FALSE(peer->LastContext());
  peer->RecordContext("raise gear", "unknown-action", "manual");
  EXPECT_FALSE(peer->LastContext());
  peer->RecordContext(" raise gear ", " gear ", " manual ");
  auto c = peer->LastContext();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ActionID, "gear");
  EXPECT_EQ(c->Phrase, "raise gear");
  EXPECT_EQ(c->Source, "manual");
  EXPECT_EQ(c->ProfileID, "p1");
  EXPECT_EQ(c->BindingSetID, "set-a");
}

TEST(ResponseTracker, Protocol) {
  {
    SCOPED_TRACE("text known at append goes into the entry, later ones update it once each");
    auto logger = std::make_shared<testing::MemoryActionLogger>();
    auto t = newActionLogResponseTracker(logger);
    t->resolve("   ");
    t->resolve(" Gear down ");
    ActionLogEntry e;
    e.ID = "1";
    e.OwnerID = "user:a";
    e.ResponseText = t->current();
    logger->Append(e);
    t->bind(e);
    EXPECT_THAT(logger->Updates(), IsEmpty());
    t->resolve("Gear is down");
    EXPECT_THAT(logger->Updates(), ElementsAre("1 user:a Gear is down"));
    EXPECT_EQ(logger->Entries()[0].ResponseText, "Gear is down");
  }
  {
    SCOPED_TRACE("a newer text than the entry's is published at bind; no owner never updates");
    auto logger = std::make_shared<testing::MemoryActionLogger>();
    auto t = newActionLogResponseTracker(logger);
    ActionLogEntry e;
    e.ID = "2";
    e.OwnerID = "user:a";
    t->resolve("later");
    t->bind(e);
    EXPECT_THAT(logger->Updates(), ElementsAre("2 user:a later"));
    auto orphan = newActionLogResponseTracker(logger);
    ActionLogEntry noOwner;
    noOwner.ID = "3";
    orphan->bind(noOwner);
    orphan->resolve("text");
    EXPECT_EQ(logger->Updates().size(), 1u);
  }
  {
    SCOPED_TRACE("the chosen speech text resolves the tracker before the old callback");
    auto logger = std::make_shared<testing::MemoryActionLogger>();
    auto t = newActionLogResponseTracker(logger);
    std::string seen;
    TTSRequest r;
    r.OnTextResolved = [&](const std::string& text) { seen = text + " / " + t->current(); };
    r = trackedRequest(t, std::move(r));
    r.OnTextResolved("variant two");
    EXPECT_EQ(seen, "variant two / variant two");
    EXPECT_EQ(trackedRequest(nullptr, TTSRequest{}).OnTextResolved, nullptr);
  }
  {
    SCOPED_TRACE("an early reply whose speech resolves after a later text leaves the later one");
    auto logger = std::make_shared<testing::MemoryActionLogger>();
    auto t = newActionLogResponseTracker(logger);
    t->resolve("Command executed");
    TTSRequest early = trackedRequest(t, TTSRequest{});
    ActionLogEntry e;
    e.ID = "4";
    e.OwnerID = "user:a";
    t->resolve("Command failed");  // the input failed after the reply was queued
    e.ResponseText = t->current();
    logger->Append(e);
    t->bind(e);
    TTSRequest failure = trackedRequest(t, TTSRequest{});
    early.OnTextResolved("Command executed");
    EXPECT_EQ(t->current(), "Command failed");
    EXPECT_THAT(logger->Updates(), IsEmpty());
    failure.OnTextResolved("The command failed");  // the failure's own chosen variant still counts
    EXPECT_THAT(logger->Updates(), ElementsAre("4 user:a The command failed"));
  }
}

TEST(ResponseTracker, PipelineAppendWithALoggerThatCannotUpdate) {
  PipelineParts parts;
  auto logger = std::make_shared<testing::AppendOnlyLogger>();
  parts.logger = logger;
  auto p = parts.Build();
  PipelineTestPeer peer(*p);
  auto t = newActionLogResponseTracker(logger);
  t->resolve("Shields up");
  ActionLogEntry e = peer.NewEntry("shields", "shields", "manual", true, 1);
  peer.AppendWithResponse(t, e);
  ASSERT_EQ(logger->Entries().size(), 1u);
  EXPECT_EQ(logger->Entries()[0].ResponseText, "Shields up");
  EXPECT_EQ(parts.events.Count("ombrel:action-log"), 0u);
  t->resolve("Shields are up");  // nobody to tell; nothing breaks
}

}  // namespace
}  // namespace ombrel::engine
