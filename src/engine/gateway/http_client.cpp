#include "engine/gateway/http_client.h"

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/http/http_client.h"
#include "base/text/trim.h"
#include "base/http/url.h"
#include "engine/gateway/records/envelope.h"
#include "engine/gateway/records/records_json.h"

namespace ombrel::gateway {

namespace {

constexpr int64_t kMaxResolveBudgetMs = 40000;

template <typename Reply>
base::Result<Reply> DecodeReply(const std::string& body) {
  Reply reply{};
  if (body.empty()) return reply;
  nlohmann::json j = base::ParseJson(body);
  if (j.is_discarded()) return base::Fail(base::Wrap(base::Error::New("invalid JSON"), "parse response"));
  if (base::Error err = ReadJson(j, reply)) return base::Fail(base::Wrap(err, "parse response"));
  return reply;
}

// A correction's reply carries nothing the client reads: any object (or null) will do.
base::Error CheckEmptyReply(const std::string& body) {
  if (body.empty()) return {};
  nlohmann::json j = base::ParseJson(body);
  if (j.is_discarded() || !(j.is_object() || j.is_null()))
    return base::Wrap(base::Error::New("reply is not a JSON object"), "parse response");
  return {};
}

template <typename Request>
base::Result<RequestBody> Encode(const Request& req, bool resolve) {
  auto bytes = marshalGatewayEnvelope(req);
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), "marshal request"));
  return RequestBody{std::move(*bytes), resolve};
}

}  // namespace

Config DefaultConfig() { return Config{}; }

std::optional<int64_t> resolveBudgetMs(base::Context::TimePoint deadline,
                                       base::Context::TimePoint now) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  if (left <= 0) return std::nullopt;
  return std::min<int64_t>(left, kMaxResolveBudgetMs);
}

std::optional<std::map<std::string, int64_t>> parseResolveTimingsHeader(std::string_view text) {
  std::string_view t = base::TrimASCIISpace(text);
  if (t.empty()) return std::nullopt;
  nlohmann::json j = base::ParseJson(t);
  if (j.is_discarded() || !j.is_object() || j.empty()) return std::nullopt;
  std::map<std::string, int64_t> out;
  for (const auto& [k, v] : j.items()) {
    if (!v.is_number_integer()) return std::nullopt;
    out[k] = v.get<int64_t>();
  }
  return out;
}

// What the streaming session uses of the REST side: the resolve fallback and the flags.
class HTTPClient::RestSide final : public StreamingRestSide {
 public:
  explicit RestSide(HTTPClient& client) : client_(client) {}
  base::Result<AIResponse> ResolveIntent(const base::Context& ctx,
                                         const ResolveRequest& req) override {
    return client_.ResolveIntent(ctx, req);
  }
  base::Result<std::map<std::string, bool>> FetchFeatureFlags(const base::Context& ctx) override {
    return client_.FetchFeatureFlags(ctx);
  }

 private:
  HTTPClient& client_;
};

HTTPClient::HTTPClient(Config cfg, std::shared_ptr<TokenProvider> tokens,
                       std::shared_ptr<base::HttpDoer> http, HTTPClientOptions opts)
    : cfg_(std::move(cfg)),
      tokens_(std::move(tokens)),
      http_(std::move(http)),
      rest_side_(std::make_unique<RestSide>(*this)) {
  if (cfg_.TimeoutSeconds == 0) cfg_.TimeoutSeconds = 10;
  StreamingOptions so;
  so.base_url = cfg_.BaseURL;
  so.app_version = cfg_.AppVersion;
  so.tokens = tokens_.get();
  so.rest = rest_side_.get();
  so.clock = opts.clock;
  so.timings = opts.streaming_timings;
  so.limits = opts.streaming_limits;
  so.extra_ca_file = std::move(opts.extra_ca_file);
  streaming_ = std::make_unique<StreamingSessions>(std::move(so));
}

HTTPClient::~HTTPClient() = default;

std::shared_ptr<HTTPClient> NewHTTPClient(Config cfg, std::shared_ptr<TokenProvider> tokens,
                                          HTTPClientOptions opts) {
  base::HttpClientOptions http_options;
  http_options.extra_ca_file = opts.extra_ca_file;
  auto http = std::make_shared<base::HttpClient>(http_options);
  return std::make_shared<HTTPClient>(std::move(cfg), std::move(tokens), std::move(http),
                                      std::move(opts));
}

base::Result<AIResponse> HTTPClient::ResolveIntentStream(const base::Context& ctx,
                                                         const ResolveRequest& req,
                                                         const StreamEventCallback& callback) {
  return streaming_->ResolveIntentStream(ctx, req, callback);
}
base::Error HTTPClient::CancelStreamingRequest(const base::Context& ctx,
                                              const std::string& request_id) {
  return streaming_->CancelStreamingRequest(ctx, request_id);
}
void HTTPClient::SetStreamingPreference(std::string_view preference) {
  streaming_->SetStreamingPreference(preference);
}
StreamingStatus HTTPClient::StreamingStatus() { return streaming_->StreamingStatus(); }
base::Error HTTPClient::RefreshStreamingFeatures(const base::Context& ctx) {
  return streaming_->RefreshStreamingFeatures(ctx);
}
void HTTPClient::CloseStreaming() { streaming_->CloseStreaming(); }
void HTTPClient::InvalidateStreamingSession() { streaming_->InvalidateStreamingSession(); }
void HTTPClient::SetStreamingInterruptedHandler(std::function<void()> handler) {
  streaming_->SetStreamingInterruptedHandler(std::move(handler));
}

std::string HTTPClient::RequestAccessToken() {
  if (!tokens_) return "";
  return std::string(base::TrimASCIISpace(tokens_->AccessToken()));
}

base::Result<base::HttpResponse> HTTPClient::sendJSON(const base::Context& ctx,
                                                      std::string_view method,
                                                      const std::string& url,
                                                      const RequestBody* body,
                                                      const std::string& token,
                                                      const std::string& app_version) {
  base::HttpRequest req;
  req.method = std::string(method);
  req.url = url;
  if (method.empty() || !base::ParseURL(url)) {
    return base::Fail(base::Wrap(base::Error::Format("invalid method or URL {} {}", method, url),
                                 "create request"));
  }
  if (!token.empty()) {
    if (base::Error refused = base::CheckTokenTransport(url)) {
      return base::Fail(base::Wrap(refused, "create request"));
    }
  }
  if (body) {
    req.body = body->bytes;
    req.AddHeader("Content-Type", "application/json");
    if (body->resolve) {
      auto deadline = resolveOperationDeadline(ctx);
      if (!deadline) deadline = ctx.Deadline();
      if (deadline) {
        auto budget = resolveBudgetMs(*deadline, std::chrono::steady_clock::now());
        if (!budget) return base::Fail(base::DeadlineExceeded());
        req.AddHeader("X-Ombrel-Resolve-Budget-Ms", std::to_string(*budget));
      }
    }
  }
  base::SetOmbrelUserAgent(req);
  if (!app_version.empty()) req.AddHeader(std::string(base::kAppVersionHeader), app_version);
  req.bearer_token = token;
  req.timeout = std::chrono::seconds(cfg_.TimeoutSeconds);
  // No reply of the protocol is longer than its largest envelope.
  req.max_body_bytes = kMaxReplyBodyBytes;

  auto reply = http_->Do(ctx, req);
  if (!reply) {
    if (base::Error cerr = ctx.Err()) return base::Fail(cerr);
    if (base::Is(reply.error(), base::BodyTooLarge()))
      return base::Fail(base::Wrap(reply.error(), "read response"));
    return base::Fail(base::Wrap(reply.error(), "http request"));
  }
  if (base::Error cerr = ctx.Err()) return base::Fail(cerr);
  if (reply->status < 200 || reply->status > 299) return base::Fail(mapGatewayError(*reply).ToError());
  return reply;
}

base::Result<std::string> HTTPClient::doRequest(const base::Context& ctx, std::string_view method,
                                                const std::string& url, const RequestBody* body,
                                                std::vector<base::HttpHeader>* headers) {
  auto [carried, has_carried] = requestAccessTokenFromContext(ctx);
  std::string token = has_carried ? carried : (tokens_ ? tokens_->AccessToken() : "");
  auto* refresher = dynamic_cast<RequestTokenRefresher*>(tokens_.get());
  std::optional<uint64_t> generation;
  if (has_carried && refresher) {
    if (auto g = refresher->RequestTokenGeneration(token)) generation = *g;
  }
  const std::string app_version(base::TrimASCIISpace(cfg_.AppVersion));

  auto finish = [&](base::Result<base::HttpResponse> r) -> base::Result<std::string> {
    if (!r) return base::Fail(r.error());
    if (headers) *headers = std::move(r->headers);
    return std::move(r->body);
  };

  auto first = sendJSON(ctx, method, url, body, token, app_version);
  if (first) return finish(std::move(first));
  const auto* gerr = base::As<GatewayError>(first.error());
  if (!gerr || gerr->StatusCode != 401) return finish(std::move(first));
  if (has_carried) {
    if (generation && refresher) (void)refresher->RefreshTokenForRequest(token, *generation);
    return finish(std::move(first));
  }
  if (!tokens_) return finish(std::move(first));
  auto refreshed = tokens_->RefreshToken();
  if (!refreshed) return finish(std::move(first));
  return finish(sendJSON(ctx, method, url, body, *refreshed, app_version));
}

base::Result<AIResponse> HTTPClient::ResolveIntent(const base::Context& ctx,
                                                   const ResolveRequest& req) {
  RequestBody body = TRY(Encode(req, /*resolve=*/true));
  std::vector<base::HttpHeader> headers;
  std::string reply = TRY(doRequest(ctx, "POST", cfg_.BaseURL + "/resolve", &body, &headers));
  AIResponse out = TRY(DecodeReply<AIResponse>(reply));
  base::HttpResponse h;
  h.headers = std::move(headers);
  out.SetResolveTimings(parseResolveTimingsHeader(h.Header("X-Ombrel-Resolve-Timings")));
  TRY(ctx.Err());
  return out;
}

base::Result<AIResponse> HTTPClient::ResolveSystem(const base::Context& ctx,
                                                   const SystemRequest& req) {
  RequestBody body = TRY(Encode(req, false));
  std::string reply = TRY(doRequest(ctx, "POST", cfg_.BaseURL + "/system", &body));
  return DecodeReply<AIResponse>(reply);
}

base::Result<TestResponse> HTTPClient::TestPersonality(const base::Context& ctx,
                                                       const TestRequest& req) {
  RequestBody body = TRY(Encode(req, false));
  std::string reply = TRY(doRequest(ctx, "POST", cfg_.BaseURL + "/test", &body));
  return DecodeReply<TestResponse>(reply);
}

base::Result<TTSAudioResponse> HTTPClient::GenerateTTSAudio(const base::Context& ctx,
                                                            const TTSGenerateRequest& req) {
  RequestBody body = TRY(Encode(req, false));
  std::string reply = TRY(doRequest(ctx, "POST", cfg_.BaseURL + "/tts/generate", &body));
  return DecodeReply<TTSAudioResponse>(reply);
}

base::Result<TTSVariantsResponse> HTTPClient::GenerateTTSVariants(const base::Context& ctx,
                                                                  const TTSVariantsRequest& req) {
  RequestBody body = TRY(Encode(req, false));
  std::string reply = TRY(doRequest(ctx, "POST", cfg_.BaseURL + "/tts/variants", &body));
  return DecodeReply<TTSVariantsResponse>(reply);
}

base::Result<ResolveEnrichmentResponse> HTTPClient::ResolveEnrichment(
    const base::Context& ctx, const ResolveEnrichmentRequest& req) {
  RequestBody body = TRY(Encode(req, false));
  std::string reply = TRY(doRequest(ctx, "POST", cfg_.BaseURL + "/ai/resolve/enrich", &body));
  return DecodeReply<ResolveEnrichmentResponse>(reply);
}

base::Error HTTPClient::SubmitCorrection(const base::Context& ctx, const CorrectionRequest& req) {
  RequestBody body = TRY(Encode(req, false));
  std::string reply = TRY(doRequest(ctx, "POST", cfg_.BaseURL + "/correct", &body));
  return CheckEmptyReply(reply);
}

base::Result<ResolvePolicySnapshot> HTTPClient::FetchResolvePolicy(const base::Context& ctx,
                                                                   ResolvePolicyRequest req) {
  // The client always asks for the lookup grant.
  req.LookupCapability = 1;
  std::string reply;
  if (req.GameContent) {
    RequestBody body = TRY(Encode(req, false));
    reply = TRY(doRequest(ctx, "POST", cfg_.BaseURL + "/game-defs/resolve-policy", &body));
  } else {
    base::QueryValues q{{"game_id", req.GameID},
                        {"input_context_id", req.InputContextID},
                        {"lookup_capability", "1"},
                        {"response_locale", req.ResponseLocale},
                        {"speech_locale", req.SpeechLocale}};
    reply = TRY(doRequest(ctx, "GET", cfg_.BaseURL + "/game-defs/resolve-policy?" + q.Encode(),
                          nullptr));
  }
  return DecodeReply<ResolvePolicySnapshot>(reply);
}

base::Result<AssetManifest> HTTPClient::FetchAssetManifest(const base::Context& ctx) {
  std::string reply = TRY(doRequest(ctx, "GET", cfg_.BaseURL + "/assets/manifest", nullptr));
  return DecodeReply<AssetManifest>(reply);
}

base::Result<std::map<std::string, bool>> HTTPClient::FetchFeatureFlags(const base::Context& ctx) {
  std::string base = cfg_.BaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string reply = TRY(doRequest(ctx, "GET", base + "/features", nullptr));
  std::map<std::string, bool> flags;
  if (reply.empty()) return flags;
  nlohmann::json j = base::ParseJson(reply);
  if (j.is_discarded() || !j.is_object())
    return base::Fail(base::Wrap(base::Error::New("reply is not a JSON object"), "parse response"));
  for (const auto& [k, v] : j.items()) {
    if (!v.is_boolean())
      return base::Fail(base::Wrap(base::Error::Format("feature \"{}\" is not a boolean", k),
                                   "parse response"));
    flags[k] = v.get<bool>();
  }
  return flags;
}

}  // namespace ombrel::gateway
