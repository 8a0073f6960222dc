// The transport worker of ProductAnalyticsService: a pass every 30 s or when woken sends up to
// 50 due events, authenticated by a short-lived client token obtained for the installation's
// hash (never the account's token).
#include <nlohmann/json.hpp>

#include "app/analytics/service.h"
#include "app/analytics/uploader.h"
#include "base/formats/bounded_json.h"

namespace ombrel::app {
namespace {

using ojson = nlohmann::ordered_json;

constexpr size_t kBatchEvents = 50;
// Answers are read to at most this many bytes, whatever their status.
constexpr size_t kReplyLimit = 4096;
constexpr auto kRequestTimeout = std::chrono::seconds(5);
constexpr auto kTokenReuseMargin = std::chrono::seconds(60);

const base::Error& ErrReplyLimit() {
  static const base::Error e = base::Error::New("analytics reply limit reached");
  return e;
}

struct LimitedReply {
  int status = 0;
  std::string body;  // at most kReplyLimit bytes
};

// Sends req and keeps at most kReplyLimit bytes of the answer; the transfer stops there, so a
// peer that sends without end cannot hold the pass or fill memory.
base::Result<LimitedReply> SendLimited(base::HttpDoer& http, const base::Context& ctx, base::HttpRequest req) {
  LimitedReply reply;
  bool head = false;
  req.timeout = kRequestTimeout;
  req.on_head = [&](const base::HttpResponse& h) {
    head = true;
    reply.status = h.status;
  };
  req.on_body_chunk = [&](const base::HttpResponse&, std::string_view chunk) -> base::Error {
    const size_t room = kReplyLimit - reply.body.size();
    reply.body.append(chunk.substr(0, room));
    if (chunk.size() >= room) return ErrReplyLimit();
    return {};
  };
  auto resp = http.Do(ctx, req);
  if (!resp) {
    if (head && base::Is(resp.error(), ErrReplyLimit())) return reply;
    return base::Fail(resp.error());
  }
  reply.status = resp->status;
  return reply;
}

}  // namespace

base::Result<productAnalyticsToken> parseAnalyticsTokenAnswer(std::string_view body) {
  const nlohmann::json answer = base::ParseJson(body);
  if (answer.is_discarded()) return base::Fail(base::Error::New("decode analytics token answer: invalid JSON"));
  if (!answer.is_object()) return base::Fail(base::Error::New("decode analytics token answer: not an object"));
  productAnalyticsToken token;
  auto t = answer.find("token");
  auto x = answer.find("expires_at");
  if (t != answer.end() && t->is_string()) token.Value = t->get<std::string>();
  if (token.Value.empty() || x == answer.end() || !x->is_string()) {
    return base::Fail(base::Error::New("invalid analytics token"));
  }
  auto expires = base::ParseRFC3339(x->get<std::string>());
  if (!expires) return base::Fail(base::Error::New("invalid analytics token"));
  token.ExpiresAt = *expires;
  return token;
}

void ProductAnalyticsService::runTransport(base::Context ctx) {
  runAnalyticsSender(wake_, ctx, [this](const base::Context& c) { (void)flushOnce(c); });
}

base::Error ProductAnalyticsService::flushOnce(const base::Context& ctx) {
  if (!usagePermitted()) return base::ContextCanceled();
  uint64_t g = 0;
  std::optional<base::Context> transportCtx;
  std::vector<queuedProductAnalyticsEvent> batch;
  std::string hash;
  {
    std::lock_guard lk(mu_);
    if (!enabled_ || queue_.empty() || installationID_.empty() || sendingEnded_) return {};
    g = enabledGeneration_;
    if (transport_) transportCtx = transport_->ctx;
    const base::Time now = Now();
    std::vector<queuedProductAnalyticsEvent> kept;
    bool dropped = false;
    for (auto& e : queue_) {
      if (!validStoredAnalyticsOccurredAt(e.OccurredAt, now)) {
        dropped = true;
        continue;
      }
      if (batch.size() < kBatchEvents) {
        bool due = e.NextAttemptAt.empty();
        if (!due) {
          auto next = base::ParseRFC3339(e.NextAttemptAt);
          due = next && !(*next > now);
        }
        if (due && !milestonesUnwritten_.count(e.EventID)) batch.push_back(e);
      }
      kept.push_back(std::move(e));
    }
    queue_ = std::move(kept);
    if (dropped) persistQueueLocked();
    hash = hashAnalyticsIdentifier(installationID_);
  }
  if (batch.empty()) return {};
  if (!currentGeneration(g)) return base::ContextCanceled();
  {
    std::lock_guard lk(mu_);
    if (sendingEnded_) return base::ContextCanceled();
    sendInFlight_ = true;
  }

  base::CancelableContext request = base::WithCancel(ctx);
  uint64_t follow = 0;
  if (transportCtx) follow = transportCtx->OnDone(request.cancel);
  base::Error err;
  auto token = validToken(request.ctx, hash, g);
  if (token) {
    err = sendBatch(request.ctx, hash, *token, g, batch);
  } else {
    err = token.error();
  }
  // A pass refused (permission gone stale) or cancelled has not tried the collector: no
  // attempt is counted, so no retry delay holds the events back.
  if (!base::Is(err, base::ContextCanceled())) finishBatch(batch, err, g);
  if (transportCtx) transportCtx->RemoveOnDone(follow);
  request.cancel();
  {
    std::lock_guard lk(mu_);
    sendInFlight_ = false;
  }
  sendCv_.notify_all();
  return err;
}

base::Result<std::string> ProductAnalyticsService::validToken(const base::Context& ctx, const std::string& hash,
                                                              uint64_t g) {
  {
    std::lock_guard lk(mu_);
    if (!enabled_ || g != enabledGeneration_) return base::Fail(base::ContextCanceled());
    if (!token_.Value.empty() && token_.ExpiresAt.Sub(Now()) > kTokenReuseMargin) return token_.Value;
  }
  ojson body = ojson::object();
  body["installation_id_hash"] = hash;
  body["schema_version"] = catalogue_.SchemaVersion;
  body["app_version"] = appVersion_;
  std::string encoded;
  try {
    encoded = body.dump();
  } catch (const std::exception& e) {
    return base::Fail(base::Wrap(base::Error::New(e.what()), "encode analytics token request"));
  }
  base::HttpRequest req;
  req.method = "POST";
  req.url = apiBaseURL_ + "/v1/analytics/client-token";
  req.AddHeader("Content-Type", "application/json");
  req.AddHeader(std::string(base::kAppVersionHeader), appVersion_);
  req.body = std::move(encoded);
  auto reply = SendLimited(*httpClient_, ctx, std::move(req));
  if (!reply) return base::Fail(reply.error());
  if (reply->status != 201) return base::Fail(base::Error::New("analytics token unavailable"));
  auto answer = parseAnalyticsTokenAnswer(reply->body);
  if (!answer) return base::Fail(answer.error());
  std::lock_guard lk(mu_);
  if (!enabled_ || g != enabledGeneration_) return base::Fail(base::ContextCanceled());
  token_ = *answer;
  return answer->Value;
}

base::Error ProductAnalyticsService::sendBatch(const base::Context& ctx, const std::string& hash,
                                               const std::string& token, uint64_t g,
                                               const std::vector<queuedProductAnalyticsEvent>& batch) {
  ojson body = ojson::object();
  body["schema_version"] = catalogue_.SchemaVersion;
  body["purpose"] = "optional_product";
  body["anonymous_id"] = hash;
  std::string encoded;
  try {
    body["events"] = ojson::parse(encodeAnalyticsEventPayloads(batch));
    encoded = body.dump();
  } catch (const std::exception& e) {
    return base::Wrap(base::Error::New(e.what()), "encode analytics event batch");
  }
  if (!currentGeneration(g)) return base::ContextCanceled();
  {
    // A pass still waiting for its token when the shutdown began sends nothing.
    std::lock_guard lk(mu_);
    if (sendingEnded_) return base::ContextCanceled();
  }
  base::HttpRequest req;
  req.method = "POST";
  req.url = apiBaseURL_ + "/v1/analytics/events";
  req.bearer_token = token;
  req.AddHeader("Content-Type", "application/json");
  req.AddHeader(std::string(base::kAppVersionHeader), appVersion_);
  req.body = std::move(encoded);
  auto reply = SendLimited(*httpClient_, ctx, std::move(req));
  if (!reply) return reply.error();
  if (reply->status == 401 || reply->status == 403) {
    std::lock_guard lk(mu_);
    if (enabled_ && g == enabledGeneration_) token_ = {};
  }
  if (reply->status == 202) return {};
  return base::Error::New("analytics event batch rejected");
}

void ProductAnalyticsService::finishBatch(const std::vector<queuedProductAnalyticsEvent>& batch,
                                          const base::Error& err, uint64_t g) {
  std::vector<std::string> ids;
  for (const auto& e : batch) ids.push_back(e.EventID);
  std::lock_guard lk(mu_);
  if (!enabled_ || g != enabledGeneration_) return;
  const base::Time now = Now();
  auto next = settleAnalyticsBatch(std::move(queue_), ids, static_cast<bool>(err), now, kMaximumAttempts,
                                   [&](const queuedProductAnalyticsEvent& e) {
                                     return validStoredAnalyticsOccurredAt(e.OccurredAt, now);
                                   });
  queue_ = std::move(next);
  persistQueueLocked();
}

}  // namespace ombrel::app
