#include "app/gamediscovery/service/game_discovery_service.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "app/gameassociations/game_association_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "app/settings/normalize.h"
#include "app/settings/settings_service.h"
#include "base/errors/barrier.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/files/read_file.h"
#include "base/time/time.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

GameDiscoverySnapshot cloneGameDiscoverySnapshot(const GameDiscoverySnapshot& s) { return s; }

void writeSource(base::JsonWriter& w, const GameDiscoverySource& s) {
  w.BeginObject();
  w.Key("id").String(s.ID);
  w.Key("kind").String(s.Kind);
  w.Key("label").String(s.Label);
  if (!s.Path.empty()) w.Key("path").String(s.Path);
  w.Key("automatic").Bool(s.Automatic);
  w.Key("removable").Bool(s.Removable);
  w.Key("status").String(s.Status);
  if (!s.Detail.empty()) w.Key("detail").String(s.Detail);
  w.EndObject();
}

void writeInstallation(base::JsonWriter& w, const GameDiscoveryInstallation& i) {
  w.BeginObject();
  w.Key("gameId").String(i.GameID);
  w.Key("gameName").String(i.GameName);
  w.Key("gameIcon").String(i.GameIcon);
  if (!i.GameStatus.empty()) w.Key("gameStatus").String(i.GameStatus);
  if (i.Disabled) w.Key("disabled").Bool(true);
  w.Key("installPath").String(i.InstallPath);
  w.Key("executablePath").String(i.ExecutablePath);
  w.Key("sourceKind").String(i.SourceKind);
  w.Key("sources").BeginArray();
  for (const auto& r : i.Sources) {
    w.BeginObject();
    w.Key("id").String(r.ID);
    w.Key("kind").String(r.Kind);
    w.Key("label").String(r.Label);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

bool hasGlobMeta(std::string_view p) { return p.find_first_of("*?[") != std::string_view::npos; }

}  // namespace

std::string EncodeGameDiscoverySnapshot(const GameDiscoverySnapshot& s) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("status").String(s.Status);
  if (!s.ScannedAt.empty()) w.Key("scannedAt").String(s.ScannedAt);
  w.Key("installations").BeginArray();
  for (const auto& i : s.Installations) writeInstallation(w, i);
  w.EndArray();
  w.Key("sources");
  if (s.Sources.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& src : s.Sources) writeSource(w, src);
    w.EndArray();
  }
  if (!s.Error.empty()) w.Key("error").String(s.Error);
  w.EndObject();
  return w.Finish().value_or("null");
}

GameDiscoveryService::GameDiscoveryService(std::vector<GameConfig> configs, std::shared_ptr<SettingsService> settings,
                                           gameDiscoveryDeps deps)
    : configs_(std::move(configs)), settings_(std::move(settings)), deps_(std::move(deps)) {
  if (!deps_.getenv) {
    deps_.getenv = [](std::string_view name) {
      const char* v = std::getenv(std::string(name).c_str());
      return std::string(v ? v : "");
    };
  }
  if (!deps_.drives) deps_.drives = std::make_shared<platform::DriveMap>(platform::DriveMap::Default());
  if (!deps_.fs) deps_.fs = osGameDiscoveryFS(deps_.drives);
  if (!deps_.fixedDrives) deps_.fixedDrives = fixedWindowsDiscoveryDrives(*deps_.drives);
  if (!deps_.now) deps_.now = [] { return base::Time::FromTimePoint(std::chrono::system_clock::now()); };
  if (deps_.maxManualDepth <= 0) deps_.maxManualDepth = 5;
  if (deps_.maxVisited <= 0) deps_.maxVisited = 5000;
  snapshot_.Status = "idle";
}

GameDiscoveryService::~GameDiscoveryService() {
  stop();
  join();
}

void GameDiscoveryService::stop() { lifetime_.cancel(); }

void GameDiscoveryService::join() {
  if (first_.joinable()) first_.join();
  std::vector<BackgroundTask> background;
  {
    std::lock_guard lk(backgroundMu_);
    background.swap(background_);
  }
  for (auto& t : background) t.thread.join();
}

void GameDiscoveryService::rescanInBackground(std::string failure_line, std::function<void()> before) {
  std::lock_guard lk(backgroundMu_);
  std::erase_if(background_, [](BackgroundTask& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  background_.push_back({base::Thread("GameDiscovery", [this, done, line = std::move(failure_line), before = std::move(before)] {
                           if (before) before();
                           const GameDiscoverySnapshot snap = rescan(true);
                           if (!snap.Error.empty()) base::Logf("{}{}", line, snap.Error);
                           done->store(true);
                         }),
                         done});
}

void GameDiscoveryService::setConfigProvider(std::function<std::vector<GameConfig>()> provider) {
  std::unique_lock lk(mu_);
  configProvider_ = std::move(provider);
}

void GameDiscoveryService::setAssociationService(std::shared_ptr<GameAssociationService> associations) {
  std::unique_lock lk(mu_);
  associations_ = std::move(associations);
}

void GameDiscoveryService::startup(std::shared_ptr<EventEmitter> events) {
  {
    std::unique_lock lk(mu_);
    events_ = std::move(events);
  }
  first_ = base::Thread("GameDiscovery", [this] { (void)rescan(false); });
}

GameDiscoverySnapshot GameDiscoveryService::GetStatus() {
  std::shared_lock lk(mu_);
  return cloneGameDiscoverySnapshot(snapshot_);
}

GameDiscoverySnapshot GameDiscoveryService::Rescan() { return rescan(false); }

void GameDiscoveryService::emitDiscoveryChanged() {
  std::shared_ptr<EventEmitter> events;
  {
    std::shared_lock lk(mu_);
    events = events_;
  }
  if (events) events->Emit("ombrel:game-discovery-changed", "null");
}

GameDiscoverySnapshot GameDiscoveryService::rescan(bool queue) {
  std::unique_lock lk(mu_);
  if (scanning_) {
    if (queue) pending_ = true;
    const uint64_t gen = scanGeneration_;
    scanDone_.wait(lk, [&] { return scanGeneration_ != gen; });
    return cloneGameDiscoverySnapshot(snapshot_);
  }
  scanning_ = true;
  snapshot_.Status = "scanning";
  snapshot_.Error.clear();
  lk.unlock();
  emitDiscoveryChanged();
  GameDiscoverySnapshot result;
  for (;;) {
    result = scan();
    lk.lock();
    if (!pending_) break;
    pending_ = false;
    lk.unlock();
  }
  snapshot_ = result;
  scanning_ = false;
  ++scanGeneration_;
  lk.unlock();
  scanDone_.notify_all();
  emitDiscoveryChanged();
  return cloneGameDiscoverySnapshot(result);
}

GameDiscoverySnapshot GameDiscoveryService::scan() {
  std::function<std::vector<GameConfig>()> provider;
  std::shared_ptr<GameAssociationService> associations;
  {
    std::shared_lock lk(mu_);
    provider = configProvider_;
    associations = associations_;
  }
  std::optional<gameAssociationAuthority> authority;
  if (associations) authority = associations->captureAuthority();
  if (provider) configs_ = effectiveDiscoveryConfigs(provider());
  else configs_ = effectiveDiscoveryConfigs(configs_);
  // Prefixes come and go with the games installed: they are looked for at every scan.
  prefixes_ = deps_.winePrefixes ? *deps_.winePrefixes : defaultWinePrefixes(deps_.getenv, *deps_.fs);
  registry_ = deps_.registry ? deps_.registry : wineGameDiscoveryRegistry(prefixes_, hiveCache_);

  gameDiscoveryCollector col;
  col.publish = [this](const GameDiscoveryInstallation& i) { publishPartialInstallation(i); };
  for (void (GameDiscoveryService::*source)(gameDiscoveryCollector&) :
       {&GameDiscoveryService::scanShippedPaths, &GameDiscoveryService::scanRegistryAndLaunchers,
        &GameDiscoveryService::scanCommonLibraries, &GameDiscoveryService::scanManualRoots}) {
    if (!scanCtx_.IsDone()) (this->*source)(col);
  }
  if (!scanCtx_.IsDone()) finishCommunityDiscoveries(col, associations.get(), authority ? &*authority : nullptr);

  GameDiscoverySnapshot result;
  result.Status = "complete";
  result.ScannedAt = base::FormatRFC3339(deps_.now().UTC());
  result.Installations = col.installationList();
  result.Sources = col.sourceList();
  // A stopped scan saw only part of the machine: what it missed is not gone.
  if (associations && !scanCtx_.IsDone()) {
    if (base::Error err = associations->applyDiscoveries(col.installations, *authority)) {
      result.Error = err.Message();
      if (base::Is(err, errGameAssociationAuthorityChanged())) {
        result.Installations.clear();
        result.Sources.clear();
      }
    }
  }
  return result;
}

void GameDiscoveryService::publishPartialInstallation(const GameDiscoveryInstallation& given) {
  GameDiscoveryInstallation i = given;
  bool appended = false;
  {
    std::unique_lock lk(mu_);
    if (!scanning_) return;
    auto it = std::find_if(snapshot_.Installations.begin(), snapshot_.Installations.end(), [&](const auto& o) {
      return o.GameID == i.GameID && sameGameDiscoveryPath(o.ExecutablePath, i.ExecutablePath);
    });
    if (it != snapshot_.Installations.end()) {
      i.Sources = mergeGameDiscoverySourceReferences(i.Sources, it->Sources);
      *it = std::move(i);
    } else {
      snapshot_.Installations.push_back(std::move(i));
      appended = true;
    }
  }
  if (appended) emitDiscoveryChanged();
}

base::Result<std::string> GameDiscoveryService::BrowseForGameLocation() {
  {
    std::shared_lock lk(mu_);
    if (!events_) return base::Failf("game discovery service not started");
  }
  if (!deps_.chooseDirectory) return base::Failf("game discovery service not started");
  auto chosen = deps_.chooseDirectory();
  if (!chosen) return base::Fail(base::Wrap(chosen.error(), "choose game location"));
  if (base::TrimUnicodeSpace(*chosen).empty()) return std::string();
  return validateGameScanRoot(*chosen);
}

std::pair<GameDiscoverySnapshot, base::Error> GameDiscoveryService::changeLocation(const std::string& path, bool add) {
  if (!settings_) return {GetStatus(), base::Error::New("settings service not initialized")};
  auto changed = add ? settings_->AddGameScanRoot(path) : settings_->RemoveGameScanRoot(path);
  if (!changed) return {GetStatus(), changed.error()};
  return {rescan(true), base::Error()};
}

std::pair<GameDiscoverySnapshot, base::Error> GameDiscoveryService::AddGameLocation(const std::string& path) {
  return changeLocation(path, true);
}
std::pair<GameDiscoverySnapshot, base::Error> GameDiscoveryService::RemoveGameLocation(const std::string& path) {
  return changeLocation(path, false);
}

// --- Shared mechanics ---

std::vector<GameConfig> GameDiscoveryService::effectiveDiscoveryConfigs(const std::vector<GameConfig>& configs) {
  std::vector<GameConfig> out;
  for (const GameConfig& given : configs) {
    GameConfig c = cloneGameConfig(given);
    auto& patterns = c.Recognition.ExecutablePatterns;
    if (patterns.empty()) {
      for (const std::string& app : c.AssociatedApps) {
        std::string_view t = base::TrimUnicodeSpace(app);
        if (t.empty() || t.find_first_of("/\\") != std::string_view::npos) continue;
        patterns.emplace_back(t);
      }
    }
    patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
    out.push_back(std::move(c));
  }
  return out;
}

std::string GameDiscoveryService::discoveryGameTitle(const GameConfig& c) {
  if (c.discoveryTitleSet) return c.discoveryTitle;
  if (!c.TargetGame.empty()) return c.TargetGame;
  return c.Source == "community" ? "" : c.Name;
}

bool GameDiscoveryService::discoverableGameConfig(const GameConfig& c) {
  if (c.ID.empty() || c.ID == "custom") return false;
  if (c.Source == "community" && !gameConfigAvailableForProfiles(c)) return false;
  if (!c.Recognition.ExecutablePatterns.empty()) return true;
  return c.Source == "community" && !base::TrimUnicodeSpace(discoveryGameTitle(c)).empty();
}

std::vector<const GameConfig*> GameDiscoveryService::matchingDisplayNameConfigs(std::string_view display_name) const {
  std::vector<const GameConfig*> out;
  const std::string_view name = base::TrimUnicodeSpace(display_name);
  if (name.empty()) return out;
  const std::string lowerName = base::ToLowerSimple(name);
  for (const GameConfig& c : configs_) {
    if (!discoverableGameConfig(c)) continue;
    bool match = false;
    if (c.Source == "community") {
      match = sameDiscoveryTitle(name, discoveryGameTitle(c));
    } else {
      std::vector<std::string> aliases{c.Name};
      aliases.insert(aliases.end(), c.Recognition.DisplayNames.begin(), c.Recognition.DisplayNames.end());
      for (const std::string& alias : aliases) {
        const std::string lowerAlias = base::ToLowerSimple(base::TrimUnicodeSpace(alias));
        // A blank alias would be inside every name: it names nothing.
        if (lowerAlias.empty()) continue;
        if (lowerAlias == lowerName || lowerName.find(lowerAlias) != std::string::npos) {
          match = true;
          break;
        }
      }
    }
    if (match) out.push_back(&c);
  }
  return out;
}

std::pair<std::string, std::string> GameDiscoveryService::pathStatus(const std::string& path, bool disconnected) {
  const std::string_view p = base::TrimUnicodeSpace(path);
  if (p.empty() || p.find('%') != std::string_view::npos) return {"invalid", "Location could not be resolved"};
  auto info = deps_.fs->Stat(std::string(p));
  if (!info) {
    if (base::IsFileMissing(info.error())) {
      return disconnected ? std::pair<std::string, std::string>{"disconnected", "Location is not currently accessible"}
                          : std::pair<std::string, std::string>{"not_found", "Location was not found"};
    }
    return {"unavailable", "Location could not be accessed"};
  }
  if (!info->directory) return {"invalid", "Location is not a folder"};
  return {"available", ""};
}

namespace {
// Every letter outside a bracket expression as "[xX]".
std::string caselessGlobPattern(std::string_view pattern) {
  std::string out;
  bool inBracket = false;
  for (char c : pattern) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (inBracket) {
      inBracket = c != ']';
      out.push_back(c);
    } else if (c == '[') {
      inBracket = true;
      out.push_back(c);
    } else if (std::isalpha(u) && u < 0x80) {
      out += {'[', static_cast<char>(std::tolower(u)), static_cast<char>(std::toupper(u)), ']'};
    } else {
      out.push_back(c);
    }
  }
  return out;
}
}  // namespace

std::optional<std::pair<std::string, GameDiscoveryFileInfo>> GameDiscoveryService::findExecutable(
    const std::string& folder, const std::vector<std::string>& patterns) {
  for (const std::string& given : patterns) {
    std::string pattern(base::TrimUnicodeSpace(given));
    std::replace(pattern.begin(), pattern.end(), '/', '\\');
    if (pattern.empty()) continue;
    if (!hasGlobMeta(pattern)) {
      const std::string joined = joinDiscoveryPath(folder, {pattern});
      auto info = deps_.fs->Stat(joined);
      if (info && !info->directory) return std::pair{joined, *info};
    }
    // Wine finds a program whatever the case of its name: so does discovery.
    auto matches = deps_.fs->Glob(folder, caselessGlobPattern(pattern));
    if (!matches) continue;
    std::sort(matches->begin(), matches->end());
    for (const std::string& m : *matches) {
      auto info = deps_.fs->Stat(m);
      if (info && !info->directory) return std::pair{cleanDiscoveryPath(m), *info};
    }
  }
  return std::nullopt;
}

bool GameDiscoveryService::scanCandidate(const std::string& folder, bool nested, const GameConfig& c,
                                         const GameDiscoverySource& source, gameDiscoveryCollector& col) {
  auto [status, detail] = pathStatus(folder, !source.Automatic);
  if (!nested) col.addSource(sourceWithStatus(source, status, detail));
  if (status != "available") return false;
  if (c.Source == "community") {
    if (source.Kind == "manual" && !sameDiscoveryTitle(discoveryPathBase(folder), discoveryGameTitle(c))) return false;
    return scanCommunityCandidate(folder, "", col, c, source);
  }
  auto found = findExecutable(folder, c.Recognition.ExecutablePatterns);
  if (!found) return false;
  gameDiscoveryCandidate cand;
  cand.installation = {.GameID = c.ID,
                       .GameName = c.Name,
                       .GameIcon = c.Icon,
                       .GameStatus = c.Status,
                       .Disabled = c.Disabled,
                       .InstallPath = cleanDiscoveryPath(folder),
                       .ExecutablePath = cleanDiscoveryPath(found->first),
                       .SourceKind = source.Kind,
                       .Sources = {referenceOf(source)}};
  col.addInstallation(found->second, std::move(cand));
  return true;
}

}  // namespace ombrel::app
