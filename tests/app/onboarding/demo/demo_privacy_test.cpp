// The demo's review records: the hand-off and the confirming worker with its queue of four,
// the objection and its server clean-up (also while the server is down), listing and deleting.
#include <gtest/gtest.h>

#include <thread>

#include "demo_fixture.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using namespace testing;

template <typename F>
bool Eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

json ReviewedAnswer(const DemoClock& clock, const std::string& reference) {
  return MatchedAnswer(2, {{"diagnostic_data_reference", " " + reference + " "},
                           {"diagnostic_data_expires_at", clock.In(std::chrono::hours(24 * 30))},
                           {"diagnostic_review_phrase", " lower the gear "},
                           {"diagnostic_review_result", json::parse(R"({"b":1,"a":[2]})")}});
}

std::vector<demoDataReference> Stored(DemoRig& rig) { return rig.store->references().value().references; }

TEST(DemoPrivacy, ReviewedResolveIsRememberedAndConfirmed) {
  DemoRig rig;
  rig.Open(3, kAdvertisedPolicy);
  rig.api.Answer(kConfirmPath, {{200, R"({"confirmed":true})"}});
  rig.api.Answer(kResolvePath, {{200, ReviewedAnswer(rig.clock, "rec-1").dump()}});
  ASSERT_TRUE(rig.Resolve());
  ASSERT_TRUE(Eventually([&] { return Stored(rig).size() == 1 && !Stored(rig)[0].pendingConfirmation; }));
  auto seen = rig.api.Seen(kConfirmPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body["reference"], "rec-1");
  EXPECT_EQ(seen[0].body["phrase"], "lower the gear");
  EXPECT_EQ(seen[0].body["returned_result"], json::parse(R"({"b":1,"a":[2]})"));

  auto pref = rig.demo->GetDemoDataPreference();
  ASSERT_TRUE(pref);
  EXPECT_EQ(pref->RecordCount, 1);
  EXPECT_EQ(pref->Records[0].Label, "Preview record 1");
  EXPECT_TRUE(pref->Policy.Enabled);
}

TEST(DemoPrivacy, NoReviewWithoutAnEnabledPolicyOrAfterObjecting) {
  DemoRig rig;
  json advertisedOnly = kAdvertisedPolicy;
  advertisedOnly["enabled"] = false;
  rig.Open(3, advertisedOnly);
  rig.api.Answer(kResolvePath, {{200, ReviewedAnswer(rig.clock, "rec-1").dump()}});
  ASSERT_TRUE(rig.Resolve());
  ASSERT_TRUE(rig.demo->SetDemoDataObjection(true));
  rig.Open(3, kAdvertisedPolicy);
  ASSERT_TRUE(rig.Resolve());
  rig.demo->shutdownDemoReview();
  EXPECT_TRUE(Stored(rig).empty());
  EXPECT_TRUE(rig.api.Seen(kConfirmPath).empty());
}

TEST(DemoPrivacy, ConfirmationAnswers) {
  struct Case {
    DemoReply reply;
    bool pending;
  };
  for (const Case& c : std::vector<Case>{{{404, ""}, false},
                                         {{200, R"({"confirmed":false})"}, true},
                                         {{200, R"({"confirmed":null})"}, true},
                                         {{500, ""}, true}}) {
    SCOPED_TRACE(c.reply.status);
    DemoRig rig;
    rig.api.Answer(kConfirmPath, {c.reply});
    rig.demo->enqueueDemoReview("rec-1", rig.clock.In(std::chrono::hours(1)), "p", "{}", 0);
    ASSERT_TRUE(Eventually([&] { return rig.api.Seen(kConfirmPath).size() == 1; }));
    // The answer is handled after the server saw the request: wait for its outcome.
    EXPECT_TRUE(Eventually([&] { return Stored(rig).size() == 1 && Stored(rig)[0].pendingConfirmation == c.pending; }));
    rig.demo->shutdownDemoReview();
    ASSERT_EQ(Stored(rig).size(), 1u);
    EXPECT_EQ(Stored(rig)[0].pendingConfirmation, c.pending);
  }
}

TEST(DemoPrivacy, QueueHoldsFourAndRefusedJobsSendNothing) {
  DemoRig rig;
  rig.api.Answer(kConfirmPath, {{200, R"({"confirmed":true})", 300}, {200, R"({"confirmed":true})"}});
  const std::string day = rig.clock.In(std::chrono::hours(24));
  rig.demo->enqueueDemoReview("busy", day, "p", "{}", 0);
  ASSERT_TRUE(Eventually([&] { return rig.api.Seen(kConfirmPath).size() == 1; }));
  for (int i = 1; i <= 5; ++i) rig.demo->enqueueDemoReview(fmt::format("rec-{}", i), day, "p", "{}", 0);
  ASSERT_TRUE(Eventually([&] { return rig.api.Seen(kConfirmPath).size() == 5; }));
  rig.demo->shutdownDemoReview();
  EXPECT_EQ(Stored(rig).size(), 5u);  // the fifth waiting job was dropped

  DemoRig other;
  other.demo->enqueueDemoReview("expired", other.clock.In(std::chrono::seconds(-5)), "p", "{}", 0);
  other.demo->enqueueDemoReview("old-generation", other.clock.In(std::chrono::hours(1)), "p", "{}", 9);
  other.demo->shutdownDemoReview();
  other.demo->enqueueDemoReview("after-shutdown", other.clock.In(std::chrono::hours(1)), "p", "{}", 0);
  EXPECT_TRUE(other.api.Seen().empty());
  EXPECT_TRUE(Stored(other).empty());
}

TEST(DemoPrivacy, ObjectionWhileTheServerIsDownStaysPendingAndIsSentAgain) {
  DemoRig rig;
  rig.api.Answer(kConfirmPath, {{200, R"({"confirmed":false})"}});
  rig.demo->enqueueDemoReview("rec-1", rig.clock.In(std::chrono::hours(1)), "p", "{}", 0);
  ASSERT_TRUE(Eventually([&] { return rig.api.Seen(kConfirmPath).size() == 1; }));
  rig.demo->shutdownDemoReview();

  rig.http->down = true;
  auto failed = rig.demo->SetDemoDataObjection(true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("demo data objection is pending server confirmation: "))
      << failed.error().Message();
  auto pref = rig.demo->GetDemoDataPreference();
  ASSERT_TRUE(pref);
  EXPECT_TRUE(pref->Objected);
  EXPECT_EQ(pref->CleanupPending, 1);

  rig.http->down = false;
  rig.api.Answer(kDeletePath, {{200, R"({"deleted_records":1})"}});
  auto done = rig.demo->SetDemoDataObjection(true);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_TRUE(done->Objected);
  EXPECT_EQ(done->RecordCount, 0);
  EXPECT_EQ(done->CleanupPending, 0);
  auto deletes = rig.api.Seen(kDeletePath);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].body, (json{{"reference", "rec-1"}}));
}

TEST(DemoPrivacy, ObjectionDeletesConfirmedRecordsOnTheServerWithdrawalDoesNot) {
  DemoRig rig;
  rig.api.Answer(kConfirmPath, {{200, R"({"confirmed":true})"}});
  rig.api.Answer(kDeletePath, {{200, R"({"deleted_records":1})"}});
  const std::string day = rig.clock.In(std::chrono::hours(24));
  rig.demo->enqueueDemoReview("rec-1", day, "p", "{}", 0);
  ASSERT_TRUE(Eventually([&] { return Stored(rig).size() == 1 && !Stored(rig)[0].pendingConfirmation; }));

  // Withdrawing an objection that was never made leaves confirmed records alone.
  ASSERT_TRUE(rig.demo->SetDemoDataObjection(false));
  EXPECT_TRUE(rig.api.Seen(kDeletePath).empty());
  EXPECT_EQ(Stored(rig).size(), 1u);

  auto objected = rig.demo->SetDemoDataObjection(true);
  ASSERT_TRUE(objected) << objected.error().Message();
  ASSERT_EQ(rig.api.Seen(kDeletePath).size(), 1u);
  EXPECT_EQ(rig.api.Seen(kDeletePath)[0].body["reference"], "rec-1");
  EXPECT_EQ(objected->RecordCount, 0);
}

TEST(DemoPrivacy, ObjectingWithNothingPendingNeedsNoClient) {
  DemoRig rig(/*withClient=*/false);
  auto p = rig.demo->SetDemoDataObjection(true);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE(p->Objected);
  EXPECT_TRUE(rig.api.Seen().empty());
  EXPECT_EQ(rig.demo->GetDemoDataRecords().error().Message(), "demo data records are unavailable");
}

json FullRecord(const json& change = json::object()) {
  json r = {{"phrase", "lower the gear"}, {"returned_result", {{"type", "single_action"}}}, {"resolution_lane", "fast"},
            {"surface", "onboarding"}, {"game_id", "space-trader"}, {"speech_locale", "en-US"},
            {"response_locale", "en-US"}, {"result_type", "single_action"}, {"outcome", "matched"},
            {"error_code", nullptr}, {"total_ms", 420}, {"playback_status", nullptr},
            {"playback_reported_at", nullptr}, {"created_at", "2030-01-01T00:00:00Z"},
            {"expires_at", "2030-02-01T00:00:00Z"}};
  r.update(change);
  return json{{"record", r}};
}

TEST(DemoPrivacy, ListingLabelsNewestFirstAndRefusesIncompleteRecords) {
  DemoRig rig;
  for (const char* ref : {"old", "mid", "new"}) {
    ASSERT_TRUE(rig.store->prepareIfAllowed(ref, rig.clock.In(std::chrono::hours(24)), 0).value());
    rig.clock.Advance(std::chrono::seconds(1));
  }
  rig.api.Answer(kRecordPath, {{404, ""}, {200, FullRecord().dump()}, {200, FullRecord().dump()}});
  auto list = rig.demo->GetDemoDataRecords();
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Label, "Preview reference 1");
  EXPECT_EQ((*list)[0].Availability, "pending");
  EXPECT_EQ((*list)[1].Label, "Preview record 2");
  EXPECT_EQ((*list)[1].Availability, "available");
  EXPECT_EQ((*list)[2].Label, "Preview record 3");
  EXPECT_EQ((*list)[2].TotalMS, 420);
  auto sent = rig.api.Seen(kRecordPath);
  EXPECT_EQ(sent[0].body, (json{{"reference", "new"}}));
  EXPECT_EQ(sent[2].body, (json{{"reference", "old"}}));

  rig.api.Answer(kRecordPath, {{200, FullRecord({{"surface", nullptr}}).dump()}});
  EXPECT_EQ(rig.demo->GetDemoDataRecords().error().Message(), "demo data record response is invalid");
  rig.api.Answer(kRecordPath, {{200, FullRecord({{"extra", 1}}).dump()}});
  EXPECT_EQ(rig.demo->GetDemoDataRecords().error().Message(), "onboarding demo response is invalid");
  rig.api.Answer(kRecordPath, {{500, ""}});
  EXPECT_EQ(rig.demo->GetDemoDataRecords().error().Message(), "demo data record request was rejected");
}

TEST(DemoPrivacy, DeletingARecord) {
  DemoRig rig;
  ASSERT_TRUE(rig.store->prepareIfAllowed("rec-1", rig.clock.In(std::chrono::hours(24)), 0).value());
  const std::string id = Stored(rig)[0].id;
  EXPECT_EQ(rig.demo->DeleteDemoDataRecord(" ").error().Message(), "demo data record is unavailable");
  EXPECT_EQ(rig.demo->DeleteDemoDataRecord("nope").error().Message(), "demo data record is unavailable");
  rig.api.Answer(kDeletePath, {{200, R"({"deleted_records":2})"}});
  EXPECT_EQ(rig.demo->DeleteDemoDataRecord(id).error().Message(), "demo data deletion response is invalid");
  EXPECT_EQ(Stored(rig).size(), 1u);
  rig.api.Answer(kDeletePath, {{403, ""}});
  EXPECT_EQ(rig.demo->DeleteDemoDataRecord(id).error().Message(), "demo data deletion was rejected");
  rig.api.Answer(kDeletePath, {{200, R"({"deleted_records":1})"}});
  auto n = rig.demo->DeleteDemoDataRecord(id);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 1);
  EXPECT_TRUE(Stored(rig).empty());
}

}  // namespace
}  // namespace ombrel::app
