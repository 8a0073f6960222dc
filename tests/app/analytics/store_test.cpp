#include "app/analytics/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "base/files/read_file.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kID = "123e4567-e89b-42d3-a456-426614174000";
const base::Time kNow = base::Time::FromUnix(1'750'000'000);

std::string Installation(const std::string& id, uint64_t epoch) {
  return encodeAnalyticsInstallation({id, epoch});
}

std::string EventID(int i) { return fmt::format("00000000-0000-4000-8000-{:012d}", i); }

queuedProductAnalyticsEvent Event(int i, std::chrono::seconds age = std::chrono::seconds(60)) {
  return {"app_started", EventID(i), analyticsTimestamp(kNow.Add(-age)), {{"result", std::string("success")}}, 0, ""};
}

std::string Store(uint64_t epoch, std::vector<queuedProductAnalyticsEvent> queue = {}) {
  productAnalyticsStoreFile f;
  f.PrivacyEpoch = epoch;
  f.State.SessionCount = 3;
  f.Queue = std::move(queue);
  return encodeAnalyticsStore(f);
}

class AnalyticsStoreTest : public ::testing::Test {
 protected:
  base::Result<LoadedAnalytics> Load(uint64_t epoch) {
    return loadAnalyticsAtEnablement(dir.path(), epoch, ops, AnalyticsValidation{&plan, &prohibited}, kNow);
  }
  bool Exists(const std::string& name) { return fs::exists(dir / name); }

  TempDir dir;
  AnalyticsFileOps ops;
  productAnalyticsCatalogueFile plan = mustLoadProductAnalyticsCatalogue();
  std::set<std::string> prohibited = prohibitedAnalyticsNames(plan);
};

TEST_F(AnalyticsStoreTest, FilesOfTheCurrentEpochAreKept) {
  WriteFile(dir / "store.json", Store(4, {Event(1)}));
  WriteFile(dir / "installation.json", Installation(kID, 4));
  auto loaded = Load(4);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->installation.has_value());
  EXPECT_EQ(loaded->installation->ID, kID);
  EXPECT_EQ(loaded->store.State.SessionCount, 3);
  ASSERT_EQ(loaded->store.Queue.size(), 1u);
  EXPECT_TRUE(Exists("store.json"));

  // The installation record alone: kept, state and queue start empty.
  fs::remove(dir / "store.json");
  loaded = Load(4);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->installation.has_value());
  EXPECT_EQ(loaded->store.State.SessionCount, 0);
  EXPECT_TRUE(Exists("installation.json"));
}

TEST_F(AnalyticsStoreTest, InconsistentOrForeignFilesWipeTheFolder) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
  };
  const std::vector<Case> cases = {
      {"store of another epoch", {{"store.json", Store(3)}, {"installation.json", Installation(kID, 4)}}},
      {"installation of another epoch", {{"store.json", Store(4)}, {"installation.json", Installation(kID, 3)}}},
      {"store without installation", {{"store.json", Store(4)}}},
      {"store that is not JSON", {{"store.json", "{"}, {"installation.json", Installation(kID, 4)}}},
      {"installation that is not JSON", {{"installation.json", "[1"}}},
      {"mirror without store", {{"state.json", "{}"}, {"installation.json", Installation(kID, 4)}}},
      {"leftover temporary file",
       {{"store.json", Store(4)}, {"installation.json", Installation(kID, 4)}, {".ombrel-config-123", "x"}}},
  };
  for (const auto& c : cases) {
    for (const auto& [name, content] : c.files) WriteFile(dir / name, content);
    auto loaded = Load(4);
    ASSERT_TRUE(loaded.has_value()) << c.what;
    EXPECT_FALSE(loaded->installation.has_value()) << c.what;
    EXPECT_EQ(loaded->store.PrivacyEpoch, 4u) << c.what;
    for (const auto& [name, content] : c.files) EXPECT_FALSE(Exists(name)) << c.what << ": " << name;
  }
}

TEST_F(AnalyticsStoreTest, LoadedQueueKeepsTheNewestValidEvents) {
  std::vector<queuedProductAnalyticsEvent> q;
  for (int i = 0; i < 600; ++i) q.push_back(Event(i, std::chrono::seconds(3600 - i)));
  auto kept = validLoadedQueue({&plan, &prohibited}, q, kNow);
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().EventID, EventID(100));
  EXPECT_EQ(kept.back().EventID, EventID(599));

  auto older = Event(7);
  auto newer = Event(7);
  newer.Properties["result"] = std::string("failure");
  kept = validLoadedQueue({&plan, &prohibited}, {older, newer}, kNow);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(std::get<std::string>(kept[0].Properties["result"]), "failure");
}

TEST_F(AnalyticsStoreTest, LoadedQueueDropsBadEnvelopesAndProperties) {
  auto with = [](auto change) {
    auto e = Event(1);
    change(e);
    return e;
  };
  using E = queuedProductAnalyticsEvent;
  const std::vector<std::pair<const char*, E>> dropped = {
      {"five attempts", with([](E& e) { e.Attempts = 5; })},
      {"negative attempts", with([](E& e) { e.Attempts = -1; })},
      {"six minutes ahead", with([](E& e) { e.OccurredAt = analyticsTimestamp(kNow.Add(std::chrono::minutes(6))); })},
      {"older than a week",
       with([](E& e) { e.OccurredAt = analyticsTimestamp(kNow.Add(-std::chrono::hours(168) - std::chrono::seconds(1))); })},
      {"unparsable next attempt", with([](E& e) { e.NextAttemptAt = "soon"; })},
      {"upper-case ID", with([](E& e) { e.EventID = "00000000-0000-4000-8000-00000000000A"; })},
      {"website event", with([](E& e) { e.Name = "demo_started"; })},
      {"statistical event", with([](E& e) { e.Name = "app_first_launch"; })},
      {"prohibited property", with([](E& e) { e.Properties["Email"] = std::string("a"); })},
      {"property outside the set", with([](E& e) { e.Properties["feature"] = std::string("x"); })},
      {"invalid value", with([](E& e) { e.Properties["result"] = std::string("maybe"); })},
  };
  for (const auto& [what, e] : dropped) {
    EXPECT_TRUE(validLoadedQueue({&plan, &prohibited}, {e}, kNow).empty()) << what;
  }
  const std::vector<std::pair<const char*, E>> kept = {
      {"exactly a week old", with([](E& e) { e.OccurredAt = analyticsTimestamp(kNow.Add(-std::chrono::hours(168))); })},
      {"four attempts and a retry time",
       with([](E& e) {
         e.Attempts = 4;
         e.NextAttemptAt = analyticsTimestamp(kNow);
       })},
      {"a whole double for an integer", with([](E& e) { e.Properties["sequence_number"] = 3.0; })},
  };
  for (const auto& [what, e] : kept) {
    EXPECT_EQ(validLoadedQueue({&plan, &prohibited}, {e}, kNow).size(), 1u) << what;
  }
}

TEST_F(AnalyticsStoreTest, StoredQueueRoundTripsThroughTheFile) {
  auto e = Event(1);
  e.Properties["sequence_number"] = int64_t{12};
  e.Attempts = 2;
  e.NextAttemptAt = "2025-06-15T15:06:40.5Z";
  productAnalyticsStoreFile f{9, {}, {e}, "user-1"};
  f.State.StarterFirstHitKinds["exact"] = true;
  const std::string bytes = encodeAnalyticsStore(f);
  EXPECT_EQ(bytes.find("{\"privacy_epoch\":9,\"state\":{\"firstVoiceDetected\":false"), 0u) << bytes;
  EXPECT_EQ(bytes.find("starterLifecycleSeen"), std::string::npos);
  auto back = decodeAnalyticsStore(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->State, f.State);
  ASSERT_EQ(back->Queue.size(), 1u);
  EXPECT_EQ(std::get<double>(back->Queue[0].Properties["sequence_number"]), 12.0);
  EXPECT_EQ(back->Queue[0].Attempts, 2);
  EXPECT_EQ(back->Queue[0].NextAttemptAt, e.NextAttemptAt);
  EXPECT_EQ(back->Owner, "user-1");
  // A store without an owner (of an earlier version) reads as one, and is written as it was.
  const std::string ownerless = encodeAnalyticsStore({9, {}, {e}, ""});
  EXPECT_EQ(ownerless.find("owner"), std::string::npos);
  ASSERT_TRUE(decodeAnalyticsStore(ownerless).has_value());
  EXPECT_EQ(decodeAnalyticsStore(ownerless)->Owner, "");
  // An event that has never failed carries neither retry key.
  EXPECT_EQ(encodeAnalyticsQueue({Event(1)}).find("attempts"), std::string::npos);
}

// The stored and sent bytes of representative records, with every kind of property value, empty
// and set optional fields, and a stored file with keys this version does not know.
TEST(AnalyticsFiles, RecordsKeepTheirBytesAndReadBack) {
  queuedProductAnalyticsEvent e{"app_started", "id-1", "2025-06-15T15:06:40Z",
                                {{"a", std::string("x<y")}, {"b", true}, {"c", int64_t{-3}},
                                 {"d", uint64_t{18446744073709551615u}}, {"e", 0.25}, {"f", std::monostate{}},
                                 {"g", 12.0}, {"h", std::numeric_limits<double>::infinity()}},
                                2, "2025-06-15T15:07:40Z"};
  queuedProductAnalyticsEvent fresh{"app_closed", "id-2", "2025-06-15T15:06:41Z", {}, 0, ""};
  productAnalyticsStoreFile f{7, {}, {e, fresh}, "user-1"};
  f.State.FirstCommandResolved = true;
  f.State.StarterFirstHitKinds = {{"exact", true}, {"alias", false}};
  f.State.StarterLifecycleSeen = {{"shown", true}};
  f.State.SessionCount = 4;
  f.State.SuccessfulActions = 5;
  f.State.SequenceNumber = 6;
  const std::string state =
      R"({"firstVoiceDetected":false,"firstCommandResolved":true,"starterGuideDisplayed":false,)"
      R"("starterFirstHitKinds":{"alias":false,"exact":true},"starterPromotionSeen":false,)"
      R"("starterLifecycleSeen":{"shown":true},"sessionCount":4,"successfulActions":5,"sequenceNumber":6})";
  // Texts escape "<", ">" and "&" and a whole double is written as an integer, as every stored
  // record is; files of the earlier form ("x<y", 12.0) read back the same.
  const std::string sent =
      R"({"name":"app_started","event_id":"id-1","occurred_at":"2025-06-15T15:06:40Z","properties":)"
      R"({"a":"x\u003cy","b":true,"c":-3,"d":18446744073709551615,"e":0.25,"f":null,"g":12,"h":null})";
  const std::string stored = sent + R"(,"attempts":2,"next_attempt_at":"2025-06-15T15:07:40Z"})";
  const std::string plain =
      R"({"name":"app_closed","event_id":"id-2","occurred_at":"2025-06-15T15:06:41Z","properties":{}})";
  struct Case {
    const char* name;
    std::string got, want;
  };
  const Case cases[] = {
      {"state", encodeAnalyticsState(f.State), state},
      {"queue", encodeAnalyticsQueue(f.Queue), "[" + stored + "," + plain + "]"},
      {"payloads", encodeAnalyticsEventPayloads(f.Queue), "[" + sent + "}," + plain + "]"},
      {"empty queue", encodeAnalyticsQueue({}), "[]"},
      {"store", encodeAnalyticsStore(f),
       R"({"privacy_epoch":7,"state":)" + state + R"(,"queue":[)" + stored + "," + plain + R"(],"owner":"user-1"})"},
      {"installation", encodeAnalyticsInstallation({kID, 7}), R"({"id":")" + kID + R"(","privacy_epoch":7})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  std::string earlier = stored;
  earlier.replace(earlier.find("x\\u003cy"), 8, "x<y");
  earlier.replace(earlier.find(":12,"), 4, ":12.0,");
  auto back = decodeAnalyticsStore(R"({"privacy_epoch":7.0,"later":{"x":1},"state":)" + state +
                                   R"(,"queue":[)" + earlier + "]}");
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->PrivacyEpoch, 7u);
  EXPECT_EQ(back->State, f.State);
  ASSERT_EQ(back->Queue.size(), 1u);
  EXPECT_EQ(back->Queue[0].Attempts, 2);
  EXPECT_EQ(back->Queue[0].NextAttemptAt, e.NextAttemptAt);
  EXPECT_EQ(std::get<double>(back->Queue[0].Properties["c"]), -3.0);
  EXPECT_EQ(std::get<std::string>(back->Queue[0].Properties["a"]), "x<y");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(back->Queue[0].Properties["f"]));
  // Numbers read back as doubles; a whole one goes out again as it first did.
  EXPECT_NE(encodeAnalyticsQueue(back->Queue).find(R"("c":-3,)"), std::string::npos);
  EXPECT_NE(encodeAnalyticsQueue(back->Queue).find(R"("g":12,)"), std::string::npos);
  EXPECT_EQ(back->Owner, "");
  auto inst = decodeAnalyticsInstallation(R"({"id":"i","privacy_epoch":3,"other":true})");
  ASSERT_TRUE(inst.has_value());
  EXPECT_EQ(inst->ID, "i");
  EXPECT_EQ(inst->PrivacyEpoch, 3u);
  for (const char* bad : {R"({"privacy_epoch":1.5})", R"({"privacy_epoch":-1})", R"({"owner":3})",
                          R"({"state":[]})", R"({"queue":{}})", R"({"queue":[{"properties":[]}]})",
                          R"({"queue":[{"attempts":"2"}]})", "[]"}) {
    EXPECT_FALSE(decodeAnalyticsStore(bad).has_value()) << bad;
  }
}

TEST_F(AnalyticsStoreTest, RemovalTakesEveryAnalyticsFileAndReportsFailures) {
  EXPECT_FALSE(removeAnalyticsFilesUnlocked(dir / "missing", ops));
  for (const char* name : {"store.json", "installation.json", "state.json", "queue.json", "store.json.tmp",
                           ".ombrel-config-77", "unrelated.txt"}) {
    WriteFile(dir / name, "x");
  }
  EXPECT_FALSE(removeAnalyticsFilesUnlocked(dir.path(), ops));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"unrelated.txt"});

  AnalyticsFileOps failing;
  failing.remove = [](const fs::path& p) -> base::Error {
    if (p.filename() == "store.json") return base::Error::New("disk says no");
    return base::Error(std::make_shared<base::FileSystemError>("remove", p, ENOENT));
  };
  EXPECT_EQ(removeAnalyticsFilesUnlocked(dir.path(), failing).Message(), "remove store.json: disk says no");

  if (::geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0300);  // may be entered, not listed
    base::Error err = removeAnalyticsFilesUnlocked(dir.path(), ops);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(err.Message().rfind("inspect analytics temporary files: ", 0), 0u) << err.Message();
  }
}

TEST_F(AnalyticsStoreTest, FailedStoreWriteLeavesTheMirrorsAlone) {
  WriteFile(dir / "state.json", "old state");
  WriteFile(dir / "queue.json", "old queue");
  AnalyticsFileOps failing;
  failing.write = [](const fs::path&, std::string_view) { return base::Error::New("full"); };
  EXPECT_TRUE(writeProductAnalyticsStoreUnlocked(dir.path(), failing, {4, {}, {}, ""}));
  EXPECT_EQ(ReadFile(dir / "state.json"), "old state");
  EXPECT_EQ(ReadFile(dir / "queue.json"), "old queue");
  EXPECT_FALSE(writeProductAnalyticsStoreUnlocked(dir.path(), ops, {4, {}, {Event(1)}, ""}));
  EXPECT_EQ(ReadFile(dir / "queue.json"), encodeAnalyticsQueue({Event(1)}));
}

}  // namespace
}  // namespace ombrel::app
