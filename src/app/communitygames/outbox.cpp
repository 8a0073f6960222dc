// The download-completion outbox: receipts of counted installs, kept in "download-outbox.json"
// for up to a day and delivered one per flush.
#include <nlohmann/json.hpp>

#include "app/communitygames/community_service.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"
#include "base/crypto/uuid.h"
#include "base/errors/log.h"
#include "base/files/keyed_merge.h"
#include "base/files/read_file.h"
#include "base/files/set_aside.h"
#include "base/text/quote.h"
#include "platform/files/store_lock.h"

namespace ombrel::app {

constexpr auto JsonFieldsOf(const communityDownloadCompletion*) {
  using R = communityDownloadCompletion;
  // A text of another type reads as empty (and fails the checks of the reader); the time must
  // be an integer.
  constexpr base::JsonRule kText = base::kEmptyIfWrongType;
  return std::tuple{base::JsonKey("token", &R::Token, kText), base::JsonKey("packageId", &R::PackageID, kText),
                    base::JsonKey("releaseId", &R::ReleaseID, kText), base::JsonKey("digest", &R::Digest, kText),
                    base::JsonKey("queuedAt", &R::QueuedAt, base::kRequired)};
}
void WriteJson(base::JsonWriter& w, const communityDownloadCompletion& v) { base::WriteJsonRecord(w, v); }

namespace {

using base::Error;
using nlohmann::json;

constexpr int64_t kCompletionLifetime = 86400;

}  // namespace

namespace {

// The accepted completions of the outbox file; a missing, unreadable, oversized or malformed
// file gives none, and damage says why for a file that is there but does not read.
std::map<std::string, communityDownloadCompletion> readOutbox(const std::filesystem::path& file, int64_t now,
                                                              Error* damage = nullptr) {
  std::map<std::string, communityDownloadCompletion> out;
  auto bytes = readCommunityFile(file, kCommunityOutboxLimit);
  if (!bytes) {
    if (damage && !base::IsFileMissing(bytes.error())) *damage = bytes.error();
    return out;
  }
  json j = base::ParseJson(*bytes);
  if (j.is_discarded() || !j.is_object()) {
    if (damage) *damage = Error::New("not a JSON object");
    return out;
  }
  for (auto e = j.begin(); e != j.end() && out.size() < kCommunityOutboxEntries; ++e) {
    const json& v = e.value();
    if (!v.is_object()) continue;
    communityDownloadCompletion c;
    if (engine::ReadJsonTable(v, c)) continue;
    if (!base::IsValidUUID(e.key()) || c.Token != e.key() || !validCommunityID(c.PackageID) ||
        !validCommunityID(c.ReleaseID) || !communityDigestText(c.Digest) || c.QueuedAt <= now - kCompletionLifetime ||
        c.QueuedAt > now)
      continue;
    out[e.key()] = std::move(c);
  }
  return out;
}

}  // namespace

void CommunityGameService::loadDownloadOutbox() {
  pendingDownloads_ = readOutbox(dir_ / "download-outbox.json", nowSeconds());
  savedDownloads_ = pendingDownloads_;
}

// Under the file's lock, read again: completions another program queued or delivered since this
// process last read the file stay as that program left them; only this process's own queueing
// and deliveries go over them.
Error CommunityGameService::persistDownloadOutbox() {
  const std::filesystem::path file = dir_ / "download-outbox.json";
  const platform::StoreFileLock lock = TRY_WRAP(platform::LockStoreFile(file), "lock community metrics outbox");
  Error damage;
  std::map<std::string, communityDownloadCompletion> merged = readOutbox(file, nowSeconds(), &damage);
  // A damaged file is set aside, never overwritten: what it held may still be recovered.
  if (damage) {
    if (base::SetAsideDamagedStore(file, damage, "Community", "download outbox").write_refused) {
      return Error::New("refusing to overwrite the damaged community metrics outbox");
    }
  }
  merged = base::MergeKeyed(savedDownloads_, pendingDownloads_, merged);
  if (merged.size() > kCommunityOutboxEntries)
    return Error::New("community metrics outbox exceeds count limit");
  const std::string bytes = base::JsonRecordBytes(merged);
  if (bytes.size() > kCommunityOutboxLimit) return Error::New("community metrics outbox exceeds byte limit");
  TRY(writeCommunityFile(file, bytes));
  pendingDownloads_ = merged;
  savedDownloads_ = std::move(merged);
  return {};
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
