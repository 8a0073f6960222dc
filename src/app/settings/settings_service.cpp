#include "app/settings/settings_service.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "app/settings/gateway_url.h"
#include "app/settings/normalize.h"
#include "app/settings/settings_json.h"
#include "base/files/atomic_file.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/files/read_file.h"
#include "base/files/set_aside.h"
#include "base/files/stored_file.h"
#include "base/text/unicode.h"
#include "configfile/atomic_write.h"
#include "configversion/chains.h"
#include "configversion/errors.h"
#include "configversion/load.h"
#include "configversion/raw_json.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "platform/folders/folders.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

bool ValidSetupState(std::string_view s) {
  return s == kSetupStateNotStarted || s == kSetupStateDeferred || s == kSetupStateConfigured;
}

// "20240131T150405.123456789Z": the UTC time with exactly nine digits of nanoseconds.
std::string QuarantineStamp(base::WallTime now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t sec = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  if (frac < 0) {
    frac += 1'000'000'000;
    --sec;
  }
  std::tm tm{};
  gmtime_r(&sec, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return fmt::format("{}.{:09d}Z", buf, frac);
}

// The file's text: the record's members, keys in alphabetical order, with the provenance flag.
base::Result<std::string> EncodeFile(const Settings& live, bool setup_state_explicit) {
  Settings copy = live;
  copy.DebugMode = false;
  auto compact = EncodeSettings(copy);
  if (!compact) return base::Fail(base::Wrap(compact.error(), "failed to marshal settings"));
  auto members = configversion::DecodeObject(*compact);
  if (!members) return base::Fail(base::Wrap(members.error(), "failed to prepare settings metadata"));
  (*members)["setupStateEstablished"] = configversion::mustMarshal(setup_state_explicit);
  auto sorted = configversion::EncodeObject(*members);
  if (!sorted) return base::Fail(base::Wrap(sorted.error(), "failed to marshal settings metadata"));
  return base::IndentJson(*sorted, "", "  ");
}

// The voice catalogue: built-in voices, then the imported ones.
models::VoiceLookup CatalogueVoices() {
  return [](std::string_view id) -> std::optional<models::VoiceConfig> {
    auto v = tts::GetVoice(id);
    if (!v) return std::nullopt;
    return models::VoiceConfig{.ID = v->ID, .Engine = v->Engine};
  };
}

}  // namespace

void settingsChangeNotification::notify() const {
  if (!valid) return;
  if (debugModeChanged && debugModeChangeCB) debugModeChangeCB(next.DebugMode);
  if (settingsChangeCB) settingsChangeCB(previous, next, generation);
}

settingsChangeNotification SettingsService::changeNotificationLocked(const Settings& previous) {
  return settingsChangeNotification{debugModeChangeCB_, settingsChangeCB_, previous, settings_,
                                    previous.DebugMode != settings_.DebugMode, true,
                                    ++generation_};
}

SettingsService::SettingsService() : clock_(&base::SystemClock()), voices_(CatalogueVoices()) {}

void SettingsService::SetWorkingOverlayChangeCallback(std::function<void()> cb) {
  std::unique_lock lk(mu_);
  workingOverlayChangeCB_ = std::move(cb);
}

void SettingsService::SetAnonymousStatistics(MilestoneRecorder record) {
  std::unique_lock lk(mu_);
  anonymousStatistics_ = std::move(record);
}

void SettingsService::SetDebugModeChangeCallback(DebugModeChangeCallback cb) {
  std::unique_lock lk(mu_);
  debugModeChangeCB_ = std::move(cb);
}

void SettingsService::SetSettingsChangeCallback(SettingsChangeCallback cb) {
  std::unique_lock lk(mu_);
  settingsChangeCB_ = std::move(cb);
}

void SettingsService::SetVoiceLookup(models::VoiceLookup voices) {
  std::unique_lock lk(mu_);
  voices_ = std::move(voices);
}

void SettingsService::SetWriteFile(SettingsWriteFunc write) {
  std::unique_lock lk(mu_);
  writeFile_ = std::move(write);
}

void SettingsService::SetClock(base::Clock* clock) {
  std::unique_lock lk(mu_);
  clock_ = clock ? clock : &base::SystemClock();
}

models::VoiceLookup SettingsService::Voices() {
  std::shared_lock lk(mu_);
  return voices_;
}

void SettingsService::startup(const base::Context& ctx) { startup(ctx, platform::ConfigDir()); }

void SettingsService::startup(const base::Context& ctx, fs::path config_dir) {
  base::Error err;
  bool recoverable = false;
  {
    std::unique_lock lk(mu_);
    ctx_ = ctx;
    configDir_ = std::move(config_dir);
    err = loadFromDisk();
    recoverable = loadRecoverable_;
  }
  if (!err) return;
  base::Outf("Failed to load settings, using defaults: {}\n", err);
  if (recoverable) resetSettings(/*keep_repaired=*/true);
}

void SettingsService::startupReadOnly(const base::Context& ctx, fs::path config_dir) {
  std::unique_lock lk(mu_);
  readOnly_ = true;
  ctx_ = ctx;
  configDir_ = std::move(config_dir);
  if (base::Error err = loadFromDisk()) base::Outf("Failed to load settings, using defaults: {}\n", err);
}

bool SettingsService::persistedSetupStateWasExplicit(const fs::path& path) {
  auto data = base::ReadUserFile(path, base::kStoredFileLimit);
  return data && setupStateWasExplicitIn(*data);
}

bool SettingsService::setupStateWasExplicitIn(std::string_view data) {
  auto members = configversion::DecodeObject(data);
  if (!members) return false;
  if (auto it = members->find("setupStateEstablished"); it != members->end()) {
    return configversion::isJSONTrue(it->second);
  }
  auto [state, ok] = configversion::getStringField(*members, "setupState");
  return ok && state == kSetupStateDeferred;
}

base::Error SettingsService::loadFromDisk() {
  settings_ = DefaultSettings();
  setupStateExplicit_ = false;
  // Stamped before reading: a replacement in between is read again later, never missed.
  fileStamp_ = platform::StampFile(FilePath()).value_or(platform::FileStamp{});
  auto failed = [&](const base::Error& err) {
    loadError_ = base::Wrap(err, "failed to load settings");
    // Damaged, set aside at the reset: bytes that do not decode, and a file the reader refuses
    // before decoding (too large, or not a regular file). A newer program's file is not damage.
    loadRecoverable_ = configversion::IsDamagedFile(err);
    return loadError_;
  };
  // Read once: the provenance flag is of the bytes as stored, before any migration.
  auto raw = configversion::ReadStoredFile(FilePath());
  if (!raw) {
    if (!base::IsFileMissing(raw.error())) return failed(raw.error());
    loadError_ = {};
    loadRecoverable_ = false;
    return {};
  }
  setupStateExplicit_ = setupStateWasExplicitIn(*raw);
  auto data = readOnly_ ? configversion::migrateInMemory(*raw, configversion::SettingsChain())
                        : configversion::migrateLoaded(FilePath(), *raw, configversion::SettingsChain(),
                                                       configfile::WriteAtomic);
  if (!data) return failed(data.error());
  if (*data != *raw) fileStamp_ = platform::StampFile(FilePath()).value_or(platform::FileStamp{});
  nlohmann::json j = base::ParseJson(*data);
  // Decoded aside: of a record that fails half-way only the statistics choice read before the
  // failure is kept (the reset carries it over), and it is normalised as any loaded value is.
  Settings read = DefaultSettings();
  base::Error decoded = j.is_discarded() ? base::Error::New("invalid JSON") : ReadJson(j, read);
  if (decoded) {
    settings_.Analytics = read.Analytics;
    normalizeSettings(&settings_, voices_);
    loadError_ = base::Wrap(decoded, "failed to unmarshal settings");
    loadRecoverable_ = true;
    return loadError_;
  }
  settings_ = std::move(read);
  normalizeSettings(&settings_, voices_);
  settings_.DebugMode = false;
  loadError_ = {};
  loadRecoverable_ = false;
  return {};
}

base::Error SettingsService::saveToDisk() {
  if (readOnly_) return {};
  if (loadError_) return base::Wrap(loadError_, "settings persistence blocked after load failure");
  std::error_code ec;
  if (!configDir_.empty() && fs::create_directories(configDir_, ec)) {
    fs::permissions(configDir_, fs::perms::owner_all, ec);
  }
  if (ec) {
    return base::Wrap(base::Error::New(fmt::format("{}: {}", configDir_.string(), ec.message())),
                      "failed to create config directory");
  }
  settings_.Version = CurrentSettingsVersion();
  std::string text = TRY(EncodeFile(settings_, setupStateExplicit_));
  // The reader's bound: a larger file would load as damaged and block every later save.
  TRY_WRAP(base::CheckStoredFileSize(text, base::kStoredFileLimit), "failed to write settings file");
  const SettingsWriteFunc& write = writeFile_ ? writeFile_ : SettingsWriteFunc(configfile::WriteAtomic);
  TRY_WRAP(write(FilePath(), text), "failed to write settings file");
  fileStamp_ = platform::StampFile(FilePath()).value_or(platform::FileStamp{});
  return {};
}

base::Result<platform::StoreFileLock> SettingsService::holdFileLocked() {
  if (configDir_.empty() || readOnly_) return platform::StoreFileLock();
  platform::StoreFileLock lock = TRY_WRAP(platform::LockStoreFile(FilePath()), "lock settings");
  const platform::FileStamp now = TRY_WRAP(platform::StampFile(FilePath()), "failed to load settings");
  if (now != fileStamp_) {
    // Read again also when the file was damaged: another program may have repaired it, and
    // its file must not be taken for the damaged one. The debug switch belongs to this
    // running application, not to the file.
    const bool damaged = static_cast<bool>(loadError_);
    const Settings live = settings_;
    if (base::Error err = loadFromDisk()) {
      settings_ = live;
      if (!damaged) return base::Fail(err);  // still damaged: the caller sets this one aside
    } else {
      settings_.DebugMode = live.DebugMode;
    }
  }
  return lock;
}

base::Error SettingsService::quarantineCorruptSettings() {
  if (readOnly_) return {};
  const fs::path path = FilePath();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::Wrap(base::Error::New(std::strerror(errno)), "inspect corrupt settings");
  }
  // Settings' copies keep the name they have always had, stamped by the service's clock.
  const base::SetAsideOutcome aside =
      base::SetAsideDamagedStore(path, loadError_, "Settings", "settings",
                                 {.prefix = "settings.corrupt-", .stamp = QuarantineStamp(clock_->WallNow()),
                                  .suffix = ".json"});
  if (aside.write_refused) return base::Error::New("preserve corrupt settings: the file could not be moved aside");
  return {};
}

base::Error SettingsService::LoadError() {
  std::shared_lock lk(mu_);
  return loadError_;
}

bool SettingsService::LoadRecoverable() {
  std::shared_lock lk(mu_);
  return loadError_ && loadRecoverable_;
}

Settings SettingsService::GetSettings() {
  std::shared_lock lk(mu_);
  return settings_;
}

Settings SettingsService::ResetSettings() { return resetSettings(/*keep_repaired=*/false); }

Settings SettingsService::resetSettings(bool keep_repaired) {
  // The callbacks run once both locks are released: they may update the settings again, and
  // the application's callback takes the voice engine's lock, which comes before analyticsMu_.
  std::unique_lock analytics(analyticsMu_);
  std::unique_lock lk(mu_);
  const Settings loaded = settings_;
  auto file = holdFileLocked();
  if (!file) {
    base::Outf("Failed to persist reset settings: {}\n", file.error());
    return settings_;
  }
  if (keep_repaired && !loadError_) {
    // Repaired by another program since the start read it: its file is kept as it is.
    const Settings next = settings_;
    settingsChangeNotification n = changeNotificationLocked(loaded);
    *file = platform::StoreFileLock();
    lk.unlock();
    analytics.unlock();
    n.notify();
    return next;
  }
  const Settings previous = settings_;
  const base::Error previous_error = loadError_;
  const bool previous_recoverable = loadRecoverable_;
  if (loadError_) {
    if (base::Error err = quarantineCorruptSettings()) {
      base::Outf("Failed to quarantine corrupt settings: {}\n", err);
      return settings_;
    }
    loadError_ = {};
    loadRecoverable_ = false;
  }
  settings_ = DefaultSettings();
  settings_.Analytics = previous.Analytics;
  if (base::Error err = saveToDisk()) {
    settings_ = previous;
    loadError_ = previous_error;
    loadRecoverable_ = previous_recoverable;
    base::Outf("Failed to persist reset settings: {}\n", err);
    return previous;
  }
  const Settings next = settings_;
  settingsChangeNotification n = changeNotificationLocked(previous);
  *file = platform::StoreFileLock();  // callbacks may change the settings again
  lk.unlock();
  analytics.unlock();
  n.notify();
  return next;
}

base::Result<settingsChangeNotification> SettingsService::updateSettingsDeferred(Settings next) {
  std::lock_guard analytics(analyticsMu_);
  return updateSettingsDeferredLocked(std::move(next));
}

base::Result<settingsChangeNotification> SettingsService::updateSettingsDeferredLocked(Settings next) {
  return editSettingsDeferredLocked([&](Settings& s) {
    s = std::move(next);
    return base::Error();
  });
}

base::Error SettingsService::EditSettings(const std::function<base::Error(Settings&)>& edit) {
  base::Result<settingsChangeNotification> n;
  {
    std::lock_guard analytics(analyticsMu_);
    n = editSettingsDeferredLocked(edit);
  }
  if (!n) return n.error();
  n->notify();
  return {};
}

base::Result<settingsChangeNotification> SettingsService::editSettingsDeferredLocked(
    const std::function<base::Error(Settings&)>& edit) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  const Settings previous = settings_;
  Settings next = settings_;
  TRY(edit(next));
  // The account's token follows this address: one that could expose it is refused outright.
  TRY(CheckGatewayURL(normalizeSettingsGatewayURL(next.Engine.GatewayURL)));
  // A relative game location is refused here, where the user can be told, rather than dropped.
  for (const std::string& root : next.GameDiscovery.ScanRoots) {
    if (cleanGameScanRoot(root).empty()) continue;
    if (auto valid = validateGameScanRoot(root); !valid) {
      return base::Fail(base::Wrapf(valid.error(), "game location {:?}", root));
    }
  }
  next.WorkingOverlay = settings_.WorkingOverlay;
  next.Engine.StreamingResponses = settings_.Engine.StreamingResponses;
  normalizeSettings(&next, voices_);
  next.Analytics = settings_.Analytics;
  settings_ = next;
  if (base::Error err = saveToDisk()) {
    settings_ = previous;
    return base::Fail(err);
  }
  return changeNotificationLocked(previous);
}

settingsChangeNotification SettingsService::setAuthoritativeRuntimeSettingsDeferred(Settings next) {
  std::unique_lock lk(mu_);
  const Settings previous = settings_;
  next.WorkingOverlay = settings_.WorkingOverlay;
  next.Engine.StreamingResponses = settings_.Engine.StreamingResponses;
  normalizeSettings(&next, voices_);
  settings_ = next;
  return changeNotificationLocked(previous);
}

base::Error SettingsService::UpdateSettings(Settings next) {
  auto n = updateSettingsDeferred(std::move(next));
  if (!n) return n.error();
  n->notify();
  return {};
}

base::Result<Settings> SettingsService::Change(
    const std::function<bool(Settings&)>& change,
    const SettingsChangeCallback& after_unlock) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  const Settings previous = settings_;
  if (!change(settings_)) return settings_;
  if (base::Error err = saveToDisk()) {
    settings_ = previous;
    return base::Fail(err);
  }
  const Settings next = settings_;
  const uint64_t generation = ++generation_;
  file = platform::StoreFileLock();  // callbacks may change the settings again
  lk.unlock();
  if (after_unlock) after_unlock(previous, next, generation);
  return next;
}

SettingsChangeCallback SettingsService::NotifyChange() {
  std::shared_lock lk(mu_);
  SettingsChangeCallback cb = settingsChangeCB_;
  return [cb](const Settings& previous, const Settings& next, uint64_t generation) {
    if (cb) cb(previous, next, generation);
  };
}

base::Result<Settings> SettingsService::UpdateWorkingOverlay(bool enabled, std::string_view position,
                                                             int64_t opacity) {
  const WorkingOverlaySettings overlay{.Enabled = enabled,
                                       .Position = normalizeOverlayPosition(position),
                                       .Opacity = normalizeOverlayOpacity(opacity)};
  std::function<void()> cb;
  {
    std::shared_lock lk(mu_);
    cb = workingOverlayChangeCB_;
  }
  return Change(
      [&](Settings& s) {
        s.WorkingOverlay = overlay;
        return true;
      },
      [cb](const Settings&, const Settings&, uint64_t) {
        if (cb) cb();
      });
}

base::Result<Settings> SettingsService::AddGameScanRoot(std::string_view folder) {
  const std::string cleaned = TRY(validateGameScanRoot(folder));
  if (cleaned.size() > kMaxGameScanRootBytes) {
    return base::Failf("game location exceeds {} bytes", kMaxGameScanRootBytes);
  }
  const std::string key = gameScanRootKey(cleaned);
  return Change(
      [&](Settings& s) {
        for (const std::string& root : s.GameDiscovery.ScanRoots) {
          if (gameScanRootKey(root) == key) return false;
        }
        std::vector<std::string> roots = s.GameDiscovery.ScanRoots;
        roots.push_back(cleaned);
        s.GameDiscovery.ScanRoots = normalizeGameScanRoots(roots);
        return true;
      },
      NotifyChange());
}

base::Result<Settings> SettingsService::RemoveGameScanRoot(std::string_view folder) {
  const std::string cleaned = TRY(validateGameScanRoot(folder));
  const std::string key = gameScanRootKey(cleaned);
  return Change(
      [&](Settings& s) {
        std::vector<std::string> kept;
        for (const std::string& root : s.GameDiscovery.ScanRoots) {
          if (gameScanRootKey(root) != key) kept.push_back(root);
        }
        if (kept.size() == s.GameDiscovery.ScanRoots.size()) return false;
        s.GameDiscovery.ScanRoots = std::move(kept);
        return true;
      },
      NotifyChange());
}

base::Result<Settings> SettingsService::UpdatePiperVoiceOverride(std::string_view voice_id, bool enabled,
                                                                 double length_scale, double noise_scale,
                                                                 double noise_w, double sentence_silence) {
  const std::string id(base::TrimUnicodeSpace(voice_id));
  models::VoiceLookup voices = Voices();
  auto voice = voices ? voices(id) : std::nullopt;
  if (!voice) return base::Failf("voice not found: {}", id);
  if (voice->Engine != "piper") return base::Failf("voice settings are only available for Piper voices");
  const VoiceOverrideSettings override{.Piper = clampPiperVoiceOverride(
      {.Enabled = enabled, .LengthScale = length_scale, .NoiseScale = noise_scale,
       .NoiseW = noise_w, .SentenceSilence = sentence_silence})};
  return Change(
      [&](Settings& s) {
        auto overrides = s.Voice.VoiceOverrides;
        overrides[id] = override;
        s.Voice.VoiceOverrides = std::move(overrides);
        return true;
      },
      NotifyChange());
}

base::Result<Settings> SettingsService::SetStreamingResponses(std::string_view preference) {
  if (preference != "default" && preference != "enabled" && preference != "disabled") {
    return base::Failf("invalid streaming response preference");
  }
  return Change(
      [&](Settings& s) {
        s.Engine.StreamingResponses = std::string(preference);
        return true;
      },
      NotifyChange());
}

std::string SettingsService::GetSetupState() {
  std::shared_lock lk(mu_);
  if (ValidSetupState(settings_.SetupState)) return settings_.SetupState;
  return std::string(settings_.SetupComplete ? kSetupStateConfigured : kSetupStateNotStarted);
}

bool SettingsService::IsSetupComplete() { return GetSetupState() == kSetupStateConfigured; }

base::Error SettingsService::SetupState(std::string_view state_in, bool notify) {
  const std::string state(ValidSetupState(state_in) ? state_in : kSetupStateNotStarted);
  std::unique_lock lk(mu_);
  auto file = holdFileLocked();
  if (!file) return file.error();
  const Settings previous = settings_;
  const bool previous_explicit = setupStateExplicit_;
  settings_.SetupState = state;
  settings_.SetupComplete = state == kSetupStateConfigured;
  setupStateExplicit_ = true;
  if (base::Error err = saveToDisk()) {
    settings_ = previous;
    setupStateExplicit_ = previous_explicit;
    return err;
  }
  const Settings next = settings_;
  const uint64_t generation = ++generation_;
  SettingsChangeCallback cb = notify ? settingsChangeCB_ : nullptr;
  *file = platform::StoreFileLock();  // callbacks may change the settings again
  lk.unlock();
  if (cb) cb(previous, next, generation);
  return {};
}

base::Error SettingsService::setSetupState(std::string_view state) { return SetupState(state, true); }

base::Error SettingsService::establishSetupProvenance(std::string_view state) {
  return SetupState(state, false);
}

bool SettingsService::hasExplicitSetupState() {
  std::shared_lock lk(mu_);
  return setupStateExplicit_;
}

base::Error SettingsService::DeferSetup() { return setSetupState(kSetupStateDeferred); }
base::Error SettingsService::CompleteSetup() { return setSetupState(kSetupStateConfigured); }

base::Error SettingsService::saveActivation(const ActivationSettings& activation) {
  std::unique_lock lk(mu_);
  auto file = holdFileLocked();
  if (!file) return file.error();
  const ActivationSettings previous = settings_.Activation;
  settings_.Activation = activation;
  if (base::Error err = saveToDisk()) {
    settings_.Activation = previous;
    return err;
  }
  return {};
}

base::Error SettingsService::saveProductAnalyticsChoice(bool wanted, uint64_t epoch) {
  auto kept = Change(
      [&](Settings& s) {
        if (s.Analytics.ProductAnalytics == wanted && s.Analytics.ProductAnalyticsEpoch == epoch) return false;
        s.Analytics.ProductAnalytics = wanted;
        s.Analytics.ProductAnalyticsEpoch = epoch;
        return true;
      },
      nullptr);
  return kept ? base::Error() : kept.error();
}

void SettingsService::RecordOnboardingStarted() {
  MilestoneRecorder record;
  {
    std::shared_lock lk(mu_);
    record = anonymousStatistics_;
  }
  if (record) record("onboarding_started", {{"result", "success"}});
}

}  // namespace ombrel::app
