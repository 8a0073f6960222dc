// The one request core every registry call goes through, and its response cache.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/communitygames/community_service.h"
#include "base/formats/bounded_json.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "base/http/url.h"
#include "base/text/version.h"

namespace ombrel::app {
namespace {

using base::Error;
using nlohmann::json;

constexpr std::string_view kCompletionsPath = "/v1/community/game-packs/download-completions";

bool cacheable(const std::string& method, const std::string& path, bool authorised) {
  if (authorised) return false;
  return method == "GET" || (method == "POST" && path == "/v1/community/game-packs/check");
}

}  // namespace

base::Result<std::string> CommunityGameService::publisherTokenSnapshot() {
  std::string token = token_ ? std::string(base::TrimUnicodeSpace(token_())) : std::string{};
  if (token.empty()) return base::Failf("sign in with a verified account to manage community content");
  return token;
}

base::Result<std::string> CommunityGameService::request(const std::string& method, const std::string& path,
                                                        const std::optional<std::string>& body, bool authorised) {
  std::string token;
  if (authorised) token = TRY(publisherTokenSnapshot());
  return requestWithToken(method, path, body, authorised, token);
}

std::optional<std::string> CommunityGameService::cachedEntry(const std::string& key, std::string* body) {
  auto bytes = readCommunityFile(dir_ / "http" / (key + ".json"), kCommunityReplyLimit);
  if (!bytes) return std::nullopt;
  json j = base::ParseJson(*bytes);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto etag = j.find("etag");
  auto stored = j.find("body");
  if (etag == j.end() || !etag->is_string()) return std::nullopt;
  if (stored != j.end() && !stored->is_null()) *body = stored->dump();
  return etag->get<std::string>();
}

void CommunityGameService::storeCacheEntry(const std::string& key, const std::string& etag, const std::string& body) {
  json value = base::ParseJson(body);
  if (value.is_discarded()) return;
  json entry = {{"etag", etag}, {"body", std::move(value)}};
  std::lock_guard lock(cacheMu);
  if (writeCommunityFile(dir_ / "http" / (key + ".json"), entry.dump(), kCommunityReplyLimit)) return;
  pruneCacheLocked();
}

// Keeps the cache within its bound of entries and bytes, dropping the least recently written.
void CommunityGameService::pruneCacheLocked() {
  struct Entry {
    std::filesystem::file_time_type written;
    std::filesystem::path path;
    uintmax_t size;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "http", ec)) {
    std::error_code fec;
    if (!e.is_regular_file(fec) || e.path().extension() != ".json") continue;
    Entry entry{e.last_write_time(fec), e.path(), e.file_size(fec)};
    if (fec) continue;
    total += entry.size;
    entries.push_back(std::move(entry));
  }
  if (entries.size() <= cacheMaxEntries_ && total <= cacheMaxBytes_) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.written != b.written ? a.written < b.written : a.path < b.path;
  });
  size_t count = entries.size();
  for (const Entry& e : entries) {
    if (count <= cacheMaxEntries_ && total <= cacheMaxBytes_) break;
    std::error_code rec;
    if (std::filesystem::remove(e.path, rec)) {
      count--;
      total -= e.size;
    }
  }
}

base::Result<std::string> CommunityGameService::requestWithToken(const std::string& method, const std::string& path,
                                                                 const std::optional<std::string>& body,
                                                                 bool authorised, const std::string& token) {
  if (!path.starts_with("/v1/community/")) return base::Failf("invalid community route");
  auto origin = base::ParseURL(baseURL_);
  if (!origin || origin->host.empty() ||
      !(origin->scheme == "https" ||
        (origin->scheme == "http" && base::IsLoopbackHost(origin->host))))
    return base::Failf("invalid community registry origin");
  const std::string encoded = body.value_or("");

  base::HttpRequest req;
  req.method = method;
  req.url = baseURL_ + path;
  if (!base::ParseURL(req.url)) return base::Failf("invalid community request");
  req.body = encoded;
  req.timeout = path == kCompletionsPath ? std::chrono::seconds(2) : std::chrono::seconds(12);
  req.max_body_bytes = kCommunityReplyLimit;
  req.AddHeader("Content-Type", "application/json");
  req.AddHeader(std::string(base::kAppVersionHeader), std::string(base::VersionForWire(clientVersion_)));
  if (authorised) {
    if (token.empty()) return base::Failf("sign in with a verified account to publish");
    req.bearer_token = token;
  }
  const bool useCache = cacheable(method, path, authorised);
  const std::string key = useCache ? base::Sha256Hex(path + "\n" + encoded) : std::string{};
  std::string storedBody;
  bool sentTag = false;
  if (useCache) {
    if (auto etag = cachedEntry(key, &storedBody)) {
      req.AddHeader("If-None-Match", *etag);
      sentTag = true;
    }
  }

  auto scoped = base::WithTimeout(context(), *req.timeout);
  auto reply = client_->Do(scoped.ctx, req);
  scoped.cancel();
  if (!reply) {
    if (base::Is(reply.error(), base::BodyTooLarge())) return base::Failf("community registry response exceeds limit");
    return base::Failf("community registry is unavailable; retained installed content remains local");
  }
  // Redirects are refused: the reply ends the request as a transport failure would.
  if (reply->status >= 300 && reply->status < 400 && reply->status != 304)
    return base::Failf("community registry is unavailable; retained installed content remains local");
  std::string replyBody;
  if (reply->status == 304 && sentTag && !storedBody.empty()) {
    replyBody = storedBody;
  } else if (reply->status < 200 || reply->status > 299) {
    return base::Failf("community registry request refused ({})", reply->status);
  } else {
    replyBody = std::move(reply->body);
    if (replyBody.size() > kCommunityReplyLimit) return base::Failf("community registry response exceeds limit");
    if (useCache) storeCacheEntry(key, reply->Header("ETag"), replyBody);
  }
  if (authorised) {
    const std::string now = token_ ? std::string(base::TrimUnicodeSpace(token_())) : std::string{};
    if (now != token) {
      // What the registry did to a change is reported as it happened, so that a retry does not
      // repeat it; a read made for the previous account is not handed to the new one.
      if (method == "GET") return base::Failf("community account changed during the request");
      base::Logf("[Community] account changed during request method={} path={}", method, base::Quote(path));
    }
  }
  return replyBody;
}

}  // namespace ombrel::app
