#include "bindings/snapshots/snapshot_store.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "base/files/read_file.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "base/text/winpath.h"
#include "bindings/parsers/capped_file.h"
#include "bindings/definitions/definition_conversion.h"
#include "engine/json/json_record_read.h"

namespace ombrel::bindings {
namespace {

bool IsWindowsPath(std::string_view path) {
  return !base::winpath::VolumeName(path).empty();
}

std::string SlashPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

struct bindingSnapshotDocument {
  int64_t SchemaVersion = 0;  // "schemaVersion"
  std::string SourcePath;     // "sourcePath"
  std::string GameID;         // "gameId", left out when empty
  BindingMap Bindings;        // "bindings"
};

constexpr auto JsonFieldsOf(const bindingSnapshotDocument*) {
  using V = bindingSnapshotDocument;
  using base::JsonKey;
  return std::tuple{JsonKey("schemaVersion", &V::SchemaVersion), JsonKey("sourcePath", &V::SourcePath),
                    JsonKey("gameId", &V::GameID, base::kOmitIfEmpty), JsonKey("bindings", &V::Bindings)};
}

base::Result<std::string> Encode(const bindingSnapshotDocument& d) {
  base::JsonWriter w;
  base::WriteJsonRecord(w, d);
  return w.Finish();
}

base::Result<bindingSnapshotDocument> Decode(std::string_view bytes) {
  nlohmann::json j = base::ParseJson(bytes);
  if (j.is_discarded()) return base::Failf("the snapshot is not valid JSON");
  bindingSnapshotDocument d;
  TRY(engine::ReadJsonTable(j, d, engine::kJsonPathReader));
  return d;
}

base::Error Mkdir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Wrap(base::Error::New(ec.message()), "mkdir snapshot dir");
  return {};
}

}  // namespace

std::string normaliseSnapshotSourcePath(std::string_view path) {
  const std::string_view trimmed = base::TrimUnicodeSpace(path);
  if (trimmed.empty()) return "";
  if (IsWindowsPath(trimmed)) {
    return base::ToLowerSimple(base::winpath::ToSlash(base::winpath::Clean(trimmed)));
  }
  std::filesystem::path p = std::filesystem::path(SlashPath(std::string(trimmed))).lexically_normal();
  if (p.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) p = (cwd / p).lexically_normal();
  }
  std::string out = p.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string snapshotIdentity(std::string_view source_path, std::string_view game_id) {
  std::string id = normaliseSnapshotSourcePath(source_path);
  id += '\0';
  id += base::TrimUnicodeSpace(game_id);
  return id;
}

BindingMap normalizeBindingMap(const BindingMap& bindings) {
  BindingMap out;
  for (const auto& [key, def] : bindings) {
    const std::string id(base::TrimUnicodeSpace(key));
    if (id.empty()) continue;
    BindingDef d = def;
    d.Type = normaliseBindingType(def.Type);
    d.Key = base::ToUpperSimple(base::TrimUnicodeSpace(def.Key));
    d.Modifiers = normalizeModifiers(def.Modifiers);
    d.Axis = base::TrimLower(def.Axis);
    d.Category = std::string(base::TrimUnicodeSpace(def.Category));
    if (d.Category.empty()) d.Category = "uncategorized";
    d.ActivationMode = normaliseActivationMode(def.ActivationMode);
    // Of two keys equal after trimming, the one first in byte order is kept.
    out.emplace(id, std::move(d));
  }
  return out;
}

std::filesystem::path bindingSnapshotStore::snapshotPath(std::string_view source_path,
                                                         std::string_view game_id) const {
  return rootDir / (base::Sha256Hex(snapshotIdentity(source_path, game_id)) + ".json");
}

base::Error bindingSnapshotStore::Save(std::string_view source_path, std::string_view game_id,
                                       const BindingMap& bindings) const {
  TRY(Mkdir(rootDir));
  bindingSnapshotDocument doc{.SchemaVersion = 1,
                              .SourcePath = normaliseSnapshotSourcePath(source_path),
                              .GameID = std::string(base::TrimUnicodeSpace(game_id)),
                              .Bindings = normalizeBindingMap(bindings)};
  std::string bytes = TRY_WRAP(Encode(doc), "marshal snapshot");
  return base::Wrap(base::WriteFileAtomic(snapshotPath(source_path, game_id), bytes),
                    "write snapshot");
}

base::Result<SnapshotRaw> bindingSnapshotStore::Raw(std::string_view source_path,
                                                    std::string_view game_id) const {
  const std::filesystem::path path = snapshotPath(source_path, game_id);
  auto bytes = base::ReadUserFile(path, base::kStoredFileLimit);
  if (!bytes) {
    if (base::IsFileMissing(bytes.error())) return SnapshotRaw{};
    return base::Fail(base::Wrap(plainReadError(bytes.error()), "read snapshot"));
  }
  return SnapshotRaw{.bytes = std::move(*bytes), .existed = true};
}

base::Result<SnapshotLoad> bindingSnapshotStore::Load(std::string_view source_path,
                                                      std::string_view game_id) const {
  SnapshotRaw raw = TRY(Raw(source_path, game_id));
  if (!raw.existed) return SnapshotLoad{};
  bindingSnapshotDocument doc = TRY_WRAP(Decode(raw.bytes), "decode snapshot");
  const std::string_view stored_path = base::TrimUnicodeSpace(doc.SourcePath);
  const bool matches = base::TrimUnicodeSpace(doc.GameID) == base::TrimUnicodeSpace(game_id) &&
                       (stored_path.empty() || stored_path == normaliseSnapshotSourcePath(source_path));
  if (!matches) return SnapshotLoad{};
  return SnapshotLoad{.bindings = normalizeBindingMap(doc.Bindings), .found = true};
}

base::Error bindingSnapshotStore::RestoreRaw(std::string_view source_path, std::string_view game_id,
                                             std::string_view bytes, bool existed) const {
  const std::filesystem::path path = snapshotPath(source_path, game_id);
  if (existed) {
    TRY(Mkdir(rootDir));
    return base::Wrap(base::WriteFileAtomic(path, bytes), "restore snapshot");
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return base::Wrap(base::Error::New(ec.message()), "remove snapshot");
  }
  return {};
}

}  // namespace ombrel::bindings
