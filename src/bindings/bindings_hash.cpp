// One fingerprint of everything that decides a profile's bindings: the game's action metadata,
// its default bindings when included, the bytes of every binding file in scope (or of its
// committed AI-parse snapshot) and the merged result.
#include <algorithm>

#include <fmt/format.h>

#include "base/text/encoding.h"
#include "base/formats/json_encoder.h"
#include "base/files/read_file.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "bindings/binding_service_impl.h"

namespace ombrel::bindings {
namespace {

struct hashEntry {
  std::string kind;
  int64_t order = 0;
  int64_t sequence = 0;
  std::string path;
  std::string inputType;
  std::string hash;
};

std::string HashOf(const base::Result<std::string>& encoded) {
  return encoded ? base::Sha256Hex(*encoded) : std::string();
}

std::string SummariesHash(const std::vector<ActionSummary>& summaries) {
  base::JsonWriter w;
  if (summaries.empty()) {
    w.Null();  // a game without a definition has no list at all
  } else {
    w.BeginArray();
    for (const ActionSummary& s : summaries) WriteJson(w, s);
    w.EndArray();
  }
  return HashOf(w.Finish());
}

std::string DefaultsHash(const BindingMap& defaults) {
  base::JsonWriter w;
  engine::WriteJson(w, defaults);
  return HashOf(w.Finish());
}

// The whole file, read in pieces; none when it cannot be read or is no regular file (a device
// such as /dev/zero would never end).
std::optional<std::string> FileBytesHash(const std::string& path) {
  base::Sha256Hasher h;
  base::Error err = base::ReadUserFileChunks(path, base::kNoFileSizeLimit, [&](std::string_view chunk) {
    h.Update(chunk);
    return base::Error();
  });
  if (err) return std::nullopt;
  const base::Sha256Digest d = h.Final();
  return base::HexEncode(base::DigestBytes(d));
}

}  // namespace

std::string bindingService::ComputeBindingsHash(const std::string& profile_id) {
  const std::optional<ProfileData> profile = lookup(profile_id);
  if (!profile) return "";
  const std::string game_id(base::TrimUnicodeSpace(profile->GameID));
  std::vector<hashEntry> entries;
  if (defaults && !game_id.empty()) {
    entries.push_back({"game_semantics", profile->GameDefaultsOrder, -2, game_id, "",
                       SummariesHash(defaults->GetActionSummaries(game_id))});
    if (profile->IncludeGameDefaults) {
      entries.push_back({"game_defaults", profile->GameDefaultsOrder, -1, game_id, "",
                         DefaultsHash(defaults->GetAllDefaults(game_id))});
    }
  }
  const std::vector<BindingFileData> files = filesInScope(*profile);
  for (size_t n = 0; n < files.size(); ++n) {
    const BindingFileData& f = files[n];
    std::optional<std::string> hash;
    if (isLLMFile(f)) {
      base::Result<SnapshotRaw> raw = snapshots.Raw(f.FilePath, game_id);
      if (raw && raw->existed) hash = base::Sha256Hex(raw->bytes);
    }
    if (!hash) hash = FileBytesHash(f.FilePath);
    if (!hash) continue;
    entries.push_back({"file", f.Order, static_cast<int64_t>(n), f.FilePath,
                       std::string(base::TrimUnicodeSpace(f.InputType)), *hash});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const hashEntry& a, const hashEntry& b) {
    if (a.order != b.order) return a.order < b.order;
    const bool a_defaults = a.kind == "game_defaults", b_defaults = b.kind == "game_defaults";
    if (a_defaults != b_defaults) return a_defaults;
    if (a.path != b.path) return a.path < b.path;
    if (a.inputType != b.inputType) return a.inputType < b.inputType;
    return a.sequence < b.sequence;
  });

  base::Sha256Hasher digest;
  for (const hashEntry& e : entries) {
    digest.Update(fmt::format("{}:{}:{}:{}:{}\n", e.kind, e.order, e.path, e.inputType, e.hash));
  }
  BindingMap merged = mergeSources(orderedSources(readers(), *profile));
  for (auto& [id, def] : merged) {
    if (def.Composite && !def.Composite->InterActionDelayMs) {
      def.Composite->InterActionDelayMs = engine::kDefaultInterActionDelayMs;
    }
  }
  base::JsonWriter w;
  engine::WriteJson(w, merged);
  if (base::Result<std::string> bytes = w.Finish()) digest.Update(*bytes);
  const base::Sha256Digest d = digest.Final();
  return base::HexEncode(base::DigestBytes(d));
}

}  // namespace ombrel::bindings
