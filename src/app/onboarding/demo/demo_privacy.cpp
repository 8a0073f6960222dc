// The review records of the demo: confirmed to the server from one background worker, kept in
// the demo-data store, read back, deleted, and cleaned up on the server when the user's review
// preference changes.
#include "app/onboarding/demo/demo_client.h"

#include <nlohmann/json.hpp>
#include "base/errors/barrier.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/text/trim.h"

namespace ombrel::app {

using nlohmann::json;

namespace {

constexpr std::chrono::seconds kConfirmationTimeout{10};

base::Result<std::string> ReferenceBody(const std::string& reference) {
  return base::EncodeJson(json{{"reference", reference}});
}

}  // namespace

void onboardingDemo::enqueueDemoReview(std::string reference, std::string expiresAt, std::string phrase,
                                       std::string returnedResult, uint64_t generation) {
  std::lock_guard lk(reviewMu);
  if (reviewEnded) return;
  if (!reviewStarted) {
    reviewStarted = true;
    demoReviewContext.emplace(base::WithCancel(base::Context::Background()));
    demoReviewWorker = base::Thread("Demo", [this] { reviewWorker(); });
  }
  if (demoReviewJobs.size() >= kDemoReviewQueueSlots || demoReviewContext->ctx.Err()) return;
  demoReviewJobs.push_back({std::move(reference), std::move(expiresAt), std::move(phrase),
                            std::move(returnedResult), generation});
  reviewCv.notify_one();
}

void onboardingDemo::reviewWorker() {
  for (;;) {
    demoReviewJob job;
    {
      std::unique_lock lk(reviewMu);
      reviewCv.wait(lk, [&] { return reviewEnded || !demoReviewJobs.empty(); });
      if (reviewEnded) return;
      job = std::move(demoReviewJobs.front());
      demoReviewJobs.pop_front();
    }
    processDemoReview(job);
  }
}

void onboardingDemo::shutdownDemoReview() {
  {
    std::lock_guard lk(reviewMu);
    reviewEnded = true;
    demoReviewJobs.clear();
    if (demoReviewContext) demoReviewContext->cancel();
    reviewCv.notify_all();
  }
  if (demoReviewWorker.joinable()) demoReviewWorker.join();
}

void onboardingDemo::processDemoReview(const demoReviewJob& job) {
  if (!options_.store) return;
  auto allowed = options_.store->prepareIfAllowed(job.reference, job.expiresAt, job.generation);
  if (!allowed || !*allowed) return;
  auto confirmation = options_.store->beginConfirmation(job.generation, &demoReviewContext->ctx);
  if (!confirmation || !confirmation->allowed) return;
  uint64_t id = confirmation->id;
  base::CancelableContext limited = base::WithTimeout(confirmation->context, kConfirmationTimeout);
  auto confirmed = confirmDemoDataReference(limited.ctx, job);
  limited.cancel();
  if (confirmed && *confirmed) (void)options_.store->markConfirmed(job.reference, job.generation);
  options_.store->finishConfirmation(id);
}

base::Result<bool> onboardingDemo::confirmDemoDataReference(const base::Context& ctx, const demoReviewJob& job) {
  base::JsonWriter w;
  w.BeginObject().StringField("reference", job.reference).StringField("phrase", job.phrase);
  w.RawField("returned_result", job.returnedResult).EndObject();
  std::string body = TRY(w.Finish());
  base::HttpResponse resp = TRY(requestContext(ctx, "/v1/privacy/demo-record/confirm", body));
  if (resp.status == 404) return true;
  if (resp.status != 200) return base::Fail(base::Error::New("demo data confirmation was rejected"));
  auto doc = decodeBoundedDemoResponse(resp.body, demoConfirmResponseSchema());
  const json* confirmed = doc ? demoFields(*doc).member("confirmed") : nullptr;
  if (!confirmed || !confirmed->is_boolean()) return base::Fail(base::Error::New("demo data confirmation response is invalid"));
  return confirmed->get<bool>();
}

base::Result<int64_t> onboardingDemo::deleteDemoDataReference(const std::string& reference) {
  std::string body = TRY(ReferenceBody(reference));
  base::HttpResponse resp = TRY(requestContext(base::Context::Background(), "/v1/privacy/demo-record/delete", body));
  if (resp.status != 200) return base::Fail(base::Error::New("demo data deletion was rejected"));
  auto doc = decodeBoundedDemoResponse(resp.body, demoDeleteResponseSchema());
  const json* n = doc ? demoFields(*doc).member("deleted_records") : nullptr;
  if (!n || !n->is_number_integer() || n->get<int64_t>() < 0 || n->get<int64_t>() > 1) {
    return base::Fail(base::Error::New("demo data deletion response is invalid"));
  }
  return n->get<int64_t>();
}

base::Result<onboardingDemo::fetchedRecord> onboardingDemo::fetchDemoDataRecord(const std::string& reference) {
  std::string body = TRY(ReferenceBody(reference));
  base::HttpResponse resp = TRY(requestContext(base::Context::Background(), "/v1/privacy/demo-record", body));
  if (resp.status != 200) return fetchedRecord{.status = resp.status};
  json doc = TRY(decodeBoundedDemoResponse(resp.body, demoRecordResponseSchema()));
  const json* record = demoFields(doc).member("record");
  return fetchedRecord{.status = 200, .record = record ? std::make_shared<const json>(*record) : nullptr};
}

base::Result<DemoDataPreference> onboardingDemo::GetDemoDataPreference() {
  if (!options_.store) return base::Fail(base::Error::New("demo data preference is unavailable"));
  return options_.store->preference(currentDemoQualityReviewPolicy());
}

base::Result<DemoDataPreference> onboardingDemo::SetDemoDataObjection(bool objected) {
  if (!options_.store) return base::Fail(base::Error::New("demo data preference is unavailable"));
  demoDataStore::preferenceChange change = TRY(options_.store->beginPreferenceChange(objected));
  if (!change.cleanup.empty() && !hasClient_) {
    return base::Fail(base::Error::New("demo data objection is pending server confirmation"));
  }
  for (const demoDataReference& r : change.cleanup) {
    auto deleted = deleteDemoDataReference(r.reference);
    if (!deleted) return base::Fail(base::Wrap(deleted.error(), "demo data objection is pending server confirmation"));
  }
  TRY(options_.store->finishPreferenceChange(objected, change.cleanup, change.state.preferenceGeneration));
  return GetDemoDataPreference();
}

base::Result<std::vector<DemoDataRecord>> onboardingDemo::GetDemoDataRecords() {
  if (!hasClient_ || !options_.store) return base::Fail(base::Error::New("demo data records are unavailable"));
  demoDataStore::referenceList list = TRY(options_.store->references());
  std::vector<DemoDataRecord> out;
  for (size_t i = 0; i < list.references.size(); ++i) {
    const demoDataReference& ref = list.references[i];
    fetchedRecord got = TRY(fetchDemoDataRecord(ref.reference));
    if (got.status == 404) {
      out.push_back({.ID = ref.id, .Label = fmt::format("Preview reference {}", i + 1), .Availability = "pending",
                     .CreatedAt = ref.createdAt});
      continue;
    }
    if (got.status != 200) return base::Fail(base::Error::New("demo data record request was rejected"));
    const base::Error incomplete = base::Error::New("demo data record response is invalid");
    if (!got.record || !got.record->is_object()) return base::Fail(incomplete);
    const json& r = *got.record;
    for (const char* key : {"phrase", "returned_result", "surface", "game_id", "speech_locale", "response_locale",
                            "result_type", "outcome", "total_ms", "created_at", "expires_at"}) {
      if (!r.contains(key) || r.at(key).is_null()) return base::Fail(incomplete);
    }
    DemoDataRecord rec{.ID = ref.id, .Label = fmt::format("Preview record {}", i + 1), .Availability = "available"};
    demoFields f(r);
    f.text("phrase", rec.Phrase).text("surface", rec.Surface).text("game_id", rec.GameID);
    f.text("speech_locale", rec.SpeechLocale).text("response_locale", rec.ResponseLocale);
    f.text("result_type", rec.ResultType).text("outcome", rec.Outcome).integer("total_ms", rec.TotalMS);
    f.text("created_at", rec.CreatedAt).text("expires_at", rec.ExpiresAt);
    const json& returned = r.at("returned_result");
    if (returned.is_object()) rec.ReturnedResult = returned.dump();
    auto textOrNull = [&](const char* key, std::optional<std::string>& out) {
      const json* m = f.member(key);
      if (m && !m->is_string()) return false;
      if (m) out = m->get<std::string>();
      return true;
    };
    if (!f.ok() || !returned.is_object() || !textOrNull("error_code", rec.ErrorCode) ||
        !textOrNull("playback_status", rec.PlaybackStatus) ||
        !textOrNull("playback_reported_at", rec.PlaybackReportedAt)) {
      return base::Fail(incomplete);
    }
    out.push_back(std::move(rec));
  }
  return out;
}

base::Result<int64_t> onboardingDemo::DeleteDemoDataRecord(const std::string& rawID) {
  const base::Error unavailable = base::Error::New("demo data record is unavailable");
  if (!hasClient_ || !options_.store || base::TrimASCIISpace(rawID).empty()) return base::Fail(unavailable);
  demoDataStore::referenceList list = TRY(options_.store->references());
  auto it = std::find_if(list.references.begin(), list.references.end(),
                         [&](const demoDataReference& r) { return r.id == rawID; });
  if (it == list.references.end()) return base::Fail(unavailable);
  int64_t deleted = TRY(deleteDemoDataReference(it->reference));
  demoDataStore::removal removed = TRY(options_.store->remove(rawID));
  if (!removed.found) return base::Fail(base::Error::New("demo data record changed"));
  return deleted;
}

}  // namespace ombrel::app
