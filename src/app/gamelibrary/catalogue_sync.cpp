#include "app/gamelibrary/catalogue_sync.h"

#include <atomic>
#include <set>

#include "app/gamediscovery/binding_file_hints.h"
#include "app/gamelibrary/definition_model.h"
#include "app/gamelibrary/game_json.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/files/read_file.h"
#include "base/crypto/sha256.h"
#include "base/time/time.h"
#include "base/text/unicode.h"
#include "base/http/url.h"
#include "bindings/definitions/definition_rules.h"
#include "configfile/atomic_write.h"
#include "engine/json/json_record_read.h"

namespace ombrel::app {
namespace {

using base::Error;
using nlohmann::json;

std::atomic<std::shared_ptr<const gamePackDiagnostics>>& lastDiagnostics() {
  static std::atomic<std::shared_ptr<const gamePackDiagnostics>> d;
  return d;
}

void storeDiagnostics(const gamePackDiagnostics& d) {
  lastDiagnostics().store(std::make_shared<const gamePackDiagnostics>(d));
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The entry of the catalogue document; read leniently, checked by the preparation.
struct firstPartyGamePack {
  GameConfig config;
  std::vector<std::string> definitions;
};

constexpr auto JsonFieldsOf(const firstPartyGamePack*) {
  using V = firstPartyGamePack;
  using base::JsonKey;
  return std::tuple{JsonKey("config", &V::config), JsonKey("definitions", &V::definitions)};
}

struct gameCatalogueDocument {
  int64_t schemaVersion = 0;
  std::vector<firstPartyGamePack> games;
};

constexpr auto JsonFieldsOf(const gameCatalogueDocument*) {
  using V = gameCatalogueDocument;
  using base::JsonKey;
  return std::tuple{JsonKey("schemaVersion", &V::schemaVersion), JsonKey("games", &V::games)};
}

Error decodeCatalogue(std::string_view bytes, int64_t& schema, std::vector<firstPartyGamePack>& games) {
  json j = base::ParseJson(bytes);
  if (j.is_discarded()) return Error::New("invalid JSON");
  gameCatalogueDocument doc;
  TRY(engine::ReadJsonTable(j, doc, engine::kJsonFoldedPathReader));
  schema = doc.schemaVersion;
  games = std::move(doc.games);
  return {};
}

std::string networkOutcome(const base::Context& parent, const Error& err) {
  if (parent.Err() && base::Is(parent.Err(), base::ContextCanceled())) return "cancelled";
  if (base::Is(err, base::DeadlineExceeded())) return "timeout";
  if (base::Is(err, base::ContextCanceled())) return "cancelled";
  return "network_error";
}

// The stored stack's origin, resolved for files written before it was stored.
base::Result<std::string> ownershipOrigin(const storedGameDefinitionStack& s) {
  std::string origin = s.Origin;
  if (origin.empty()) {
    origin = "local";
    for (const auto& l : s.Layers)
      if (l.Source == "ombrel") origin = "ombrel";
  }
  if (origin != "ombrel" && origin != "local" && origin != "community")
    return base::Failf("invalid game definition origin");
  return origin;
}

Error validateOwnership(const gameCatalogueSnapshot& catalogue, const std::filesystem::path& dir,
                        const gameCatalogueSnapshot* skip, bool conflictsOnly) {
  for (const GameConfig& c : catalogue.configs) {
    if (c.ID == "custom" || (skip && skip->find(c.ID))) continue;
    Error err = validateGamePackOwnership(c.ID, dir);
    if (!err) continue;
    if (!conflictsOnly || base::Is(err, errFirstPartyGameIdentity())) return err;
  }
  return {};
}

}  // namespace

base::Error identityConflict(std::string_view game_id) {
  return base::WrapWithMessage(errFirstPartyGameIdentity(),
                               errFirstPartyGameIdentity().Message() + ": " + std::string(game_id));
}

base::Result<std::string> storedStackOrigin(const storedGameDefinitionStack& s) { return ownershipOrigin(s); }

std::string encodeGamePackDiagnostics(const gamePackDiagnostics& d) {
  base::JsonWriter w;
  w.BeginObject()
      .StringField("publisher", d.Publisher)
      .IntField("schemaVersion", d.SchemaVersion)
      .StringField("catalogueSha256", d.CatalogueSHA256, base::kOmitEmpty)
      .StringField("source", d.Source)
      .StringField("updateOutcome", d.UpdateOutcome)
      .IntField("httpStatus", d.HTTPStatus, base::kOmitEmpty)
      .StringField("checkedAt", d.CheckedAt, base::kOmitEmpty)
      .EndObject();
  return w.Finish().value_or(std::string{});
}

gamePackDiagnostics lastGamePackDiagnostics() {
  if (auto d = lastDiagnostics().load()) return *d;
  gamePackDiagnostics d;
  d.UpdateOutcome = "not_checked";
  return d;
}

const Error& errFirstPartyGameIdentity() {
  static const Error e = Error::New("first-party game identity conflicts with a device-local game");
  return e;
}

void preparedGamePacks::publish() const {
  if (publishDefaults) publishDefaults();
  setCurrentGameCatalogue(snapshot);
}

base::Result<preparedGamePacks> prepareGamePacks(std::string_view bytes,
                                                 bindings::FirstPartyDefaultsCatalogue& defaults) {
  if (bytes.size() > kMaxGameCatalogueBytes) return base::Failf("game catalogue exceeds size limit");
  int64_t schema = 0;
  std::vector<firstPartyGamePack> games;
  if (Error err = decodeCatalogue(bytes, schema, games)) return base::Fail(base::Wrap(err, "decode game catalogue"));
  if (schema != 1 || games.empty() || games.size() > 256) return base::Failf("unsupported or empty game catalogue");

  std::vector<GameConfig> configs;
  std::set<std::string> ids, personalities;
  std::map<std::string, std::vector<std::string>> definitions, required;
  for (firstPartyGamePack& e : games) {
    GameConfig& c = e.config;
    if (!bindings::validGameID(c.ID) || c.ID == "custom" || startsWith(c.ID, "local-") ||
        startsWith(c.ID, "custom-") || base::TrimUnicodeSpace(c.Name).empty())
      return base::Failf("invalid first-party game identity");
    std::string target(base::TrimUnicodeSpace(c.TargetGame));
    c.TargetGame = target.empty() ? std::string(base::TrimUnicodeSpace(c.Name)) : target;
    if (!ids.insert(c.ID).second) return base::Failf("duplicate game {}", base::Quote(c.ID));
    if (c.Status != "active" && c.Status != "beta" && c.Status != "test")
      return base::Failf("unsupported status for game {}", base::Quote(c.ID));
    TRY(validateDefinitionSettings("ombrel", firstPartyLayerSettings(c)));
    TRY(validateGameBindingFileHints(c.BindingFileHints));
    if (!c.Disabled && c.Status != "test" && e.definitions.empty())
      return base::Failf("missing definitions for game {}", base::Quote(c.ID));
    for (const GamePersonality& p : c.Personalities) {
      const std::string id(base::TrimUnicodeSpace(p.ID));
      if (id.empty() || !personalities.insert(id).second)
        return base::Failf("invalid or duplicate game personality identity");
    }
    // The content authority is never part of the catalogue.
    c.ContentAuthority.reset();
    definitions[c.ID] = e.definitions;
    required[c.ID] = c.DefaultConfirmActions;
    configs.push_back(std::move(c));
  }
  auto publish = defaults.PrepareFirstPartyDefaults(definitions, required);
  if (!publish) return base::Fail(base::Wrap(publish.error(), "validate game defaults"));
  return preparedGamePacks{newGameCatalogueSnapshot(std::move(configs)), std::move(*publish)};
}

base::Error validateGamePackOwnership(std::string_view game_id, const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return {};
  auto bytes = base::ReadUserFile(dir / (std::string(game_id) + ".json"), base::kStoredFileLimit);
  if (!bytes) {
    if (base::IsFileMissing(bytes.error())) return {};
    return base::Wrap(bytes.error(), "read local game ownership");
  }
  auto stored = decodeStoredStack(*bytes);
  if (!stored) return base::Wrap(stored.error(), "read local game ownership");
  if (stored->Version != 1 || stored->GameID != game_id) return Error::New("invalid stored game ownership");
  const std::string origin = TRY(ownershipOrigin(*stored));
  if (origin == "ombrel") return {};
  return identityConflict(game_id);
}

std::string gamePacksETag(std::string_view bytes) { return "\"" + base::Sha256Hex(bytes) + "\""; }

base::Error checkCatalogueURL(std::string_view url) {
  auto parsed = base::ParseURL(url);
  if (!parsed) return parsed.error();
  if (parsed->scheme == "https" || (parsed->scheme == "http" && base::IsLoopbackHost(parsed->host))) return {};
  return Error::Format("refusing to fetch the game catalogue from {}: only https, or plain http to loopback",
                       base::Quote(parsed->scheme + "://" + parsed->HostPort()));
}

base::Error syncFirstPartyGamePacks(const base::Context& ctx, const GamePackSyncOptions& o) {
  gamePackDiagnostics d;
  d.UpdateOutcome = "checking";
  d.CheckedAt = base::FormatRFC3339(base::Time::FromTimePoint(
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now())).UTC());
  auto finish = [&](std::string outcome, Error err) {
    d.UpdateOutcome = std::move(outcome);
    storeDiagnostics(d);
    return err;
  };

  std::shared_ptr<const gameCatalogueSnapshot> cached;
  std::string cachedBytes;
  if (auto bytes = base::ReadUserFile(o.cacheFile, kMaxGameCatalogueBytes + 1); bytes && o.defaults) {
    if (auto prepared = prepareGamePacks(*bytes, *o.defaults);
        prepared && !validateOwnership(*prepared->snapshot, o.definitionsDir, nullptr, true)) {
      prepared->publish();
      cached = prepared->snapshot;
      cachedBytes = std::move(*bytes);
      d.Source = "cache";
      d.SchemaVersion = 1;
      d.CatalogueSHA256 = base::Sha256Hex(cachedBytes);
    }
  }
  storeDiagnostics(d);

  if (Error err = checkCatalogueURL(o.url))
    return finish("network_error", base::Wrap(err, "create game catalogue request"));
  if (!o.http || !o.defaults)
    return finish("network_error", base::Wrap(Error::New("no HTTP client"), "create game catalogue request"));

  auto [rctx, cancel] = base::WithTimeout(ctx, std::chrono::seconds(8));
  base::ScopedCancel cancelOnExit(cancel);
  base::HttpRequest req;
  req.method = "GET";
  req.url = o.url;
  req.AddHeader("Accept", "application/json");
  if (cached) req.AddHeader("If-None-Match", gamePacksETag(cachedBytes));
  req.follow_redirects = false;
  req.max_body_bytes = kMaxGameCatalogueBytes + 1;
  bool headArrived = false;
  req.on_head = [&](const base::HttpResponse&) { headArrived = true; };
  auto resp = o.http->Do(rctx, req);
  // A body past the limit is the catalogue's fault, as it is when it stops one byte past it.
  if (!resp && base::Is(resp.error(), base::BodyTooLarge()))
    return finish("invalid_catalogue", Error::New("game catalogue exceeds size limit"));
  if (!resp) {
    const std::string outcome = networkOutcome(ctx, resp.error());
    return finish(outcome, base::Wrap(resp.error(), headArrived ? "download game catalogue" : "check game catalogue"));
  }
  d.HTTPStatus = resp->status;
  if (resp->status == 304 && cached) return finish("current", {});
  if (resp->status != 200)
    return finish("http_error", Error::Format("game catalogue returned HTTP {}", resp->status));

  auto prepared = prepareGamePacks(resp->body, *o.defaults);
  Error err = prepared ? validateOwnership(*prepared->snapshot, o.definitionsDir, cached.get(), false)
                       : prepared.error();
  if (err) return finish(base::Is(err, errFirstPartyGameIdentity()) ? "identity_conflict" : "invalid_catalogue", err);
  if (Error werr = o.saveCache ? configfile::writeAtomicWithReplace(o.cacheFile, resp->body, configfile::replaceFile)
                               : Error())
    return finish("storage_error", base::Wrap(werr, "save game catalogue"));
  prepared->publish();
  d.Source = "download";
  d.SchemaVersion = 1;
  d.CatalogueSHA256 = base::Sha256Hex(resp->body);
  return finish("updated", {});
}

std::filesystem::path gamePackCacheFile(const std::filesystem::path& config_dir, std::string_view url) {
  return config_dir / "game-packs" / (base::Sha256Hex(url).substr(0, 16) + ".json");
}

base::Error startupFirstPartyGamePacks(const base::Context& ctx, const std::filesystem::path& config_dir,
                                       std::string_view api_base_url, base::HttpDoer& http,
                                       bindings::FirstPartyDefaultsCatalogue* defaults, bool save_cache) {
  if (!defaults) return Error::New("first-party game catalogue unavailable");
  std::string base(api_base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/v1/game-packs";
  return syncFirstPartyGamePacks(ctx, {url, gamePackCacheFile(config_dir, url), config_dir / "game-definitions",
                                       &http, defaults, save_cache});
}

}  // namespace ombrel::app
