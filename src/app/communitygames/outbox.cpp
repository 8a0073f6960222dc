// The download-completion outbox: receipts of counted installs, kept in "download-outbox.json"
// for up to a day and delivered one per flush.
#include <nlohmann/json.hpp>

#include "app/communitygames/community_service.h"
#include "base/bounded_json.h"
#include "base/json_encoder.h"
#include "base/json_record.h"
#include "base/uuid.h"

namespace ombrel::app {

constexpr auto JsonFieldsOf(const communityDownloadCompletion*) {
  using R = communityDownloadCompletion;
  return std::tuple{base::JsonKey("token", &R::Token), base::JsonKey("packageId", &R::PackageID),
                    base::JsonKey("releaseId", &R::ReleaseID), base::JsonKey("digest", &R::Digest),
                    base::JsonKey("queuedAt", &R::QueuedAt)};
}
void WriteJson(base::JsonWriter& w, const communityDownloadCompletion& v) { base::WriteJsonRecord(w, v); }

namespace {

using base::Error;
using nlohmann::json;

constexpr int64_t kCompletionLifetime = 86400;

}  // namespace

void CommunityGameService::loadDownloadOutbox() {
  pendingDownloads_.clear();
  auto bytes = readCommunityFile(dir_ / "download-outbox.json", kCommunityOutboxLimit);
  if (!bytes) return;
  json j = base::ParseJson(*bytes);
  if (j.is_discarded() || !j.is_object()) return;
  const int64_t now = nowSeconds();
  for (auto e = j.begin(); e != j.end() && pendingDownloads_.size() < kCommunityOutboxEntries; ++e) {
    const json& v = e.value();
    if (!v.is_object()) continue;
    // A text of another type reads as empty (and fails the checks below); the time must be an
    // integer.
    communityDownloadCompletion c;
    const bool timed = base::ForEachJsonField<communityDownloadCompletion>([&](const auto& f) {
      auto it = v.find(f.key);
      auto& out = c.*(f.member);
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(out)>, int64_t>) {
        if (it == v.end() || !it->is_number_integer()) return false;
        out = it->template get<int64_t>();
      } else if (it != v.end() && it->is_string()) {
        out = it->template get<std::string>();
      }
      return true;
    });
    if (!timed) continue;
    if (!base::IsValidUUID(e.key()) || c.Token != e.key() || !validCommunityID(c.PackageID) ||
        !validCommunityID(c.ReleaseID) || !communityDigestText(c.Digest) || c.QueuedAt <= now - kCompletionLifetime ||
        c.QueuedAt > now)
      continue;
    pendingDownloads_[e.key()] = std::move(c);
  }
}

Error CommunityGameService::persistDownloadOutbox() {
  if (pendingDownloads_.size() > kCommunityOutboxEntries)
    return Error::New("community metrics outbox exceeds count limit");
  const std::string bytes = base::JsonRecordBytes(pendingDownloads_);
  if (bytes.size() > kCommunityOutboxLimit) return Error::New("community metrics outbox exceeds byte limit");
  return writeCommunityFile(dir_ / "download-outbox.json", bytes);
}

void CommunityGameService::queueDownloadCompletionLocked(const communityDownloadCompletion& c) {
  if (pendingDownloads_.size() >= kCommunityOutboxEntries) return;
  pendingDownloads_[c.Token] = c;
  if (persistDownloadOutbox()) pendingDownloads_.erase(c.Token);
}

void CommunityGameService::flushDownloadCompletionsLocked() {
  const int64_t now = nowSeconds();
  for (auto it = pendingDownloads_.begin(); it != pendingDownloads_.end();) {
    if (it->second.QueuedAt <= now - kCompletionLifetime) {
      it = pendingDownloads_.erase(it);
      continue;
    }
    const communityDownloadCompletion c = it->second;
    base::JsonWriter w;
    w.BeginObject()
        .StringField("token", c.Token)
        .StringField("packageId", c.PackageID)
        .StringField("releaseId", c.ReleaseID)
        .StringField("digest", c.Digest)
        .EndObject();
    auto body = w.Finish();
    if (!body) break;
    auto sent = request("POST", "/v1/community/game-packs/download-completions",
                        gamepack::canonicalFromEncoded(*body), false);
    if (!sent) break;
    pendingDownloads_.erase(it);
    if (persistDownloadOutbox()) pendingDownloads_[c.Token] = c;
    return;
  }
  (void)persistDownloadOutbox();
}

}  // namespace ombrel::app
