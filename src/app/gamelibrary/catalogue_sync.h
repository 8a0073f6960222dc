// The first-party game catalogue: fetched from the product API at every start, the last
// accepted copy kept in a cache file, validated whole and published in one step to the
// bindings' first-party defaults and to the catalogue in force. A failed sync never stops
// start-up: the cached catalogue, or the built-in list alone, stays in force.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/gamelibrary/game_catalogue.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "bindings/definitions/game_defaults_service.h"

namespace ombrel::app {

inline constexpr uint64_t kMaxGameCatalogueBytes = 16u << 20;

// The record of the last catalogue check.
struct gamePackDiagnostics {
  std::string Publisher = "ombrel";    // "publisher"
  int64_t SchemaVersion = 0;           // "schemaVersion"
  std::string CatalogueSHA256{};       // "catalogueSha256", left out when empty
  std::string Source = "none";         // "source": none, cache, download
  std::string UpdateOutcome{};         // "updateOutcome"
  int64_t HTTPStatus = 0;              // "httpStatus", left out when 0
  std::string CheckedAt{};             // "checkedAt", left out when empty
};
std::string encodeGamePackDiagnostics(const gamePackDiagnostics& d);
// The last check's record; "not_checked" before any.
gamePackDiagnostics lastGamePackDiagnostics();

// "first-party game identity conflicts with a device-local game"
const base::Error& errFirstPartyGameIdentity();

struct preparedGamePacks {
  std::shared_ptr<const gameCatalogueSnapshot> snapshot;
  bindings::PublishFunc publishDefaults;

  // Installs the definitions, then makes the snapshot the catalogue in force.
  void publish() const;
};

base::Result<preparedGamePacks> prepareGamePacks(std::string_view bytes,
                                                 bindings::FirstPartyDefaultsCatalogue& defaults);

// errFirstPartyGameIdentity wrapped with the game ID.
base::Error identityConflict(std::string_view game_id);
// The stored origin, or for older files "ombrel" when a layer is first-party, else "local".
struct storedGameDefinitionStack;
base::Result<std::string> storedStackOrigin(const storedGameDefinitionStack& s);

// A catalogue game may use an ID only when no game of another origin is stored under it.
base::Error validateGamePackOwnership(std::string_view game_id, const std::filesystem::path& definitions_dir);

// The quoted SHA-256 of the bytes.
std::string gamePacksETag(std::string_view bytes);

// https anywhere, plain http only to this machine.
base::Error checkCatalogueURL(std::string_view url);

struct GamePackSyncOptions {
  std::string url;                       // .../v1/game-packs
  std::filesystem::path cacheFile;       // game-packs/<16 hex>.json
  std::filesystem::path definitionsDir;  // game-definitions
  base::HttpDoer* http = nullptr;        // follows no redirect
  bindings::FirstPartyDefaultsCatalogue* defaults = nullptr;
  bool saveCache = true;  // false: a downloaded catalogue is used but not kept (read-only tools)
};

base::Error syncFirstPartyGamePacks(const base::Context& ctx, const GamePackSyncOptions& options);

// The sync as start-up runs it for a configuration folder and an API base URL.
base::Error startupFirstPartyGamePacks(const base::Context& ctx, const std::filesystem::path& config_dir,
                                       std::string_view api_base_url, base::HttpDoer& http,
                                       bindings::FirstPartyDefaultsCatalogue* defaults, bool save_cache = true);

// The cache file of a catalogue URL in a configuration folder.
std::filesystem::path gamePackCacheFile(const std::filesystem::path& config_dir, std::string_view url);

}  // namespace ombrel::app
