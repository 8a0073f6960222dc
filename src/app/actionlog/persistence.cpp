// "action_log.json": every owner's entries, newest first, replaced atomically. A file that
// does not load is set aside before anything is written, so a damaged file never costs the
// entries of the owners it still holds.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/actionlog/persistence.h"

#include "app/actionlog/action_log_service.h"
#include "base/files/atomic_file.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/files/read_file.h"
#include "base/files/set_aside.h"
#include "base/files/stored_file.h"
#include "engine/commandtext/command_text.h"

namespace ombrel::app {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kFileLimit = 64u << 20;

base::UserFileOptions NoLinks() {
  base::UserFileOptions o;
  o.follow_links = false;
  return o;
}

}  // namespace

base::Result<std::vector<engine::ActionLogEntry>> parseActionLogEntries(std::string_view bytes) {
  const nlohmann::json doc = base::ParseJson(bytes);
  if (!doc.is_array()) return base::Failf("not a JSON array");
  std::vector<engine::ActionLogEntry> out;
  out.reserve(doc.size());
  for (const nlohmann::json& item : doc) {
    if (!item.is_object()) return base::Failf("an element is not an entry");
    engine::ActionLogEntry e;
    if (base::Error err = ReadJson(item, e)) return std::unexpected(err);
    out.push_back(std::move(e));
  }
  return out;
}

base::Result<std::string> encodeActionLogEntries(const std::vector<engine::ActionLogEntry>& entries) {
  base::JsonWriter w;
  w.BeginArray();
  for (const engine::ActionLogEntry& e : entries) WriteJson(w, e);
  w.EndArray();
  return w.Finish();
}

base::Error checkActionLogEntryBounds(const engine::ActionLogEntry& entry) {
  if (entry.Phrase.size() > kActionLogPhraseMaxBytes) {
    return base::Error::Format("action log phrase exceeds {} bytes", kActionLogPhraseMaxBytes);
  }
  const std::string encoded = TRY(encodeActionLogEntries({entry}));
  if (encoded.size() > kActionLogEntryMaxBytes) {
    return base::Error::Format("action log entry exceeds {} bytes", kActionLogEntryMaxBytes);
  }
  return {};
}

void ActionLogService::persist(const Copy& copy) {
  std::lock_guard write(persistMu_);
  {
    std::shared_lock lk(mu_);
    if (copy.revision != persistRevision_ || writesRefused_) return;
  }
  base::Result<std::string> bytes = encodeActionLogEntries(copy.entries);
  if (!bytes) {
    base::Outf("ActionLog persist: marshal failed: {}\n", bytes.error().Message());
    return;
  }
  // The reader's bound: a larger file would load as damaged, every entry gone.
  if (base::Error err = base::CheckStoredFileSize(*bytes, kFileLimit)) {
    base::Outf("ActionLog persist: write refused: {}\n", err.Message());
    return;
  }
  if (base::Error err = base::EnsureOwnerOnlyDir(dataDir_)) {
    base::Outf("ActionLog persist: mkdir failed: {}\n", err.Message());
    return;
  }
  if (base::Error err = base::WriteFileAtomicOwnerOnly(dataDir_ / kActionLogFile, *bytes)) {
    base::Outf("ActionLog persist: write failed: {}\n", err.Message());
  }
}

void ActionLogService::load() {
  const fs::path file = dataDir_ / kActionLogFile;
  auto read = base::LoadOrSetAside(
      file, kFileLimit, "ActionLog", "log", [](const std::string& bytes) { return parseActionLogEntries(bytes); },
      NoLinks());
  std::vector<engine::ActionLogEntry> loaded = std::move(read.value).value_or(std::vector<engine::ActionLogEntry>{});
  const bool refuse = read.set_aside.write_refused;
  for (engine::ActionLogEntry& e : loaded) e.CanonicalPhrase = commandtext::Canonical(e.Phrase);
  enforceActionLogRetention(loaded);
  std::unique_lock lk(mu_);
  entries_ = std::move(loaded);
  writesRefused_ = refuse;
}

}  // namespace ombrel::app
