#include "app/settings/normalize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <set>

#include "app/settings/gateway_url.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "engine/speechlang/speechlang.h"
#include "engine/stt/processor_catalogue.h"
#include "platform/overlay/overlay_drawing.h"

namespace ombrel::app {
namespace {

double ClampNonNegative(double v, double high) {
  if (!std::isfinite(v) || v < 0) return 0;
  return std::min(v, high);
}

bool HasDrivePrefix(std::string_view s) {
  return s.size() >= 3 && s[1] == ':' && (s[2] == '\\' || s[2] == '/');
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// A key text split at "+", each part trimmed, empty parts dropped.
void AppendKeyParts(std::vector<std::string>& out, std::string_view text) {
  while (true) {
    const size_t plus = text.find('+');
    std::string part(base::TrimUnicodeSpace(text.substr(0, plus)));
    if (!part.empty()) out.push_back(std::move(part));
    if (plus == std::string_view::npos) return;
    text.remove_prefix(plus + 1);
  }
}

std::string JoinKeys(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) {
    if (!out.empty()) out += '+';
    out += k;
  }
  return out;
}

}  // namespace

double clampPositiveFloatDefault(double v, double low, double high, double fallback) {
  if (!std::isfinite(v) || v <= 0) return fallback;
  if (v < low) return low;
  if (v > high) return high;
  return v;
}

PiperVoiceOverrideSettings clampPiperVoiceOverride(const PiperVoiceOverrideSettings& v) {
  return {.Enabled = v.Enabled,
          .LengthScale = clampPositiveFloatDefault(v.LengthScale, 0.5, 2, 1),
          .NoiseScale = ClampNonNegative(v.NoiseScale, 1.5),
          .NoiseW = ClampNonNegative(v.NoiseW, 2),
          .SentenceSilence = ClampNonNegative(v.SentenceSilence, 5)};
}

std::map<std::string, VoiceOverrideSettings> normalizeVoiceOverrides(
    const std::map<std::string, VoiceOverrideSettings>& given, const models::VoiceLookup& voices) {
  std::map<std::string, VoiceOverrideSettings> out;
  for (const auto& [id, override] : given) {
    auto voice = voices ? voices(id) : std::nullopt;
    if (!voice || voice->Engine != "piper") continue;
    out[id] = VoiceOverrideSettings{.Piper = clampPiperVoiceOverride(override.Piper)};
  }
  return out;
}

std::vector<BlockedKeybindSetting> normalizeBlockedKeybindSettings(
    const std::vector<BlockedKeybindSetting>& given) {
  std::map<std::string, const BlockedKeybindSetting*> by_id;
  for (const BlockedKeybindSetting& e : given) {
    std::string id(base::TrimUnicodeSpace(e.ID));
    if (!id.empty()) by_id[id] = &e;
  }
  std::vector<BlockedKeybindSetting> out = defaultBlockedKeybindSettings();
  std::set<std::string> built_in;
  for (BlockedKeybindSetting& e : out) {
    built_in.insert(e.ID);
    if (auto it = by_id.find(e.ID); it != by_id.end()) e.Enabled = it->second->Enabled;
  }
  for (const BlockedKeybindSetting& e : given) {
    std::string id(base::TrimUnicodeSpace(e.ID));
    if (id.empty() || built_in.contains(id)) continue;
    BlockedKeybindSetting user{.ID = id,
                               .Keys = {},
                               .Label = std::string(base::TrimUnicodeSpace(e.Label)),
                               .Source = "user",
                               .Enabled = e.Enabled};
    for (const std::string& k : e.Keys) AppendKeyParts(user.Keys, k);
    if (user.Keys.empty()) continue;
    if (user.Label.empty()) user.Label = JoinKeys(user.Keys);
    out.push_back(std::move(user));
  }
  return out;
}

std::string normalizeOverlayPosition(std::string_view position) {
  return platform::overlay::normalizeWorkingOverlayPosition(position);
}

int64_t normalizeOverlayOpacity(int64_t opacity) {
  return platform::overlay::normalizeWorkingOverlayOpacity(opacity);
}

namespace {

// This platform's lexical cleaning: separators collapsed, "." elements removed, ".." elements
// resolved (".." above the root stays at the root), no trailing separator but the root's.
std::string CleanPlatformPath(std::string_view path) {
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string cleanGameScanRootOnce(std::string_view folder) {
  std::string_view t = base::TrimUnicodeSpace(folder);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (t.empty()) return "";
  if (!HasDrivePrefix(t) && !t.starts_with("\\\\")) return CleanPlatformPath(t);
  std::string s(t);
  std::replace(s.begin(), s.end(), '/', '\\');
  if (!s.starts_with("\\\\")) {
    while (s.find("\\\\") != std::string::npos) ReplaceAll(s, "\\\\", "\\");
  }
  if (s.size() >= 4) {
    while (!s.empty() && s.back() == '\\') s.pop_back();
  }
  return s;
}

}  // namespace

// Cleaned until it stays as it is: a network root of backslashes only ("\\\\\\\\") is
// emptied only by a second cleaning, and a stored root must read back the same.
std::string cleanGameScanRoot(std::string_view folder) {
  std::string s = cleanGameScanRootOnce(folder);
  for (int i = 0; i < 3; ++i) {
    std::string again = cleanGameScanRootOnce(s);
    if (again == s) break;
    s = std::move(again);
  }
  return s;
}

std::string gameScanRootKey(std::string_view folder) {
  std::string s(folder);
  std::replace(s.begin(), s.end(), '/', '\\');
  return base::ToLowerSimple(s);
}

std::vector<std::string> normalizeGameScanRoots(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& f : folders) {
    std::string cleaned = cleanGameScanRoot(f);
    if (cleaned.empty()) continue;
    // A relative folder would be searched below whatever the working folder happens to be.
    if (!validateGameScanRoot(cleaned)) {
      base::Logf("[Settings] game location dropped: not an absolute folder folder={}",
                 base::Quote(cleaned));
      continue;
    }
    if (!seen.insert(gameScanRootKey(cleaned)).second) continue;
    out.push_back(std::move(cleaned));
  }
  return out;
}

base::Result<std::string> validateGameScanRoot(std::string_view folder) {
  std::string cleaned = cleanGameScanRoot(folder);
  if (cleaned.empty()) return base::Failf("game location is required");
  if (std::filesystem::path(cleaned).is_absolute() || HasDrivePrefix(cleaned) ||
      cleaned.starts_with("\\\\")) {
    return cleaned;
  }
  return base::Failf("game location must be an absolute folder or drive");
}

std::pair<std::string, bool> normalizeOptionalResponseLanguage(std::string_view language) {
  if (base::TrimUnicodeSpace(language).empty()) return {"", true};
  speechlang::Normalized n = speechlang::Normalize(language);
  return {n.code, n.ok};
}

std::string globalResponseLanguage(const Settings& s) {
  if (auto [code, ok] = normalizeOptionalResponseLanguage(s.Voice.ResponseLanguage); ok && !code.empty()) {
    return code;
  }
  return speechlang::NormalizeOrDefault(s.Engine.Language);
}

std::string effectiveResponseLanguage(std::optional<std::string_view> profile_language,
                                      const Settings& s) {
  if (profile_language) {
    if (auto [code, ok] = normalizeOptionalResponseLanguage(*profile_language); ok && !code.empty()) {
      return code;
    }
  }
  return globalResponseLanguage(s);
}

std::string globalResponseLocale(const Settings& s) {
  return speechlang::Locale(globalResponseLanguage(s));
}

std::string effectiveResponseLocale(std::optional<std::string_view> profile_language,
                                    const Settings& s) {
  return speechlang::Locale(effectiveResponseLanguage(profile_language, s));
}

std::string normaliseAnonymousStatisticsPreference(std::string_view preference) {
  std::string p = base::TrimLower(preference);
  if (p == "accepted" || p == "objected") return p;
  return "unset";
}

void normalizeSettings(Settings* s, const models::VoiceLookup& voices) {
  if (!s) return;
  EngineSettings& e = s->Engine;
  e.Language = speechlang::NormalizeOrDefault(e.Language);
  {
    auto [code, ok] = normalizeOptionalResponseLanguage(s->Voice.ResponseLanguage);
    s->Voice.ResponseLanguage = ok ? code : "";
  }
  e.STTModel = stt::NormalizeProcessorID(e.STTModel);
  if (!stt::SupportsLanguage(e.STTModel, e.Language)) {
    e.STTModel = stt::DefaultProcessorForLanguage(e.Language);
    e.PerformanceMode = false;
  }
  if (e.Language != "en") e.PerformanceMode = false;
  if (e.WaitTimeMs <= 0) {
    e.WaitTimeMs = 2000;
  } else {
    e.WaitTimeMs = std::clamp<int64_t>(e.WaitTimeMs, 250, 10000);
  }
  e.GatewayURL = normalizeSettingsGatewayURL(e.GatewayURL);
  if (base::Error refused = CheckGatewayURL(e.GatewayURL)) {
    // The account's token goes wherever this points: an address that could expose it is
    // replaced rather than used.
    base::Logf("[Settings] {}; using the default gateway", refused);
    e.GatewayURL = normalizeGatewayBaseURL(defaultGatewayURL(BuildTimeEndpoints()));
  }
  if (e.StreamingResponses != "enabled" && e.StreamingResponses != "disabled") {
    e.StreamingResponses = "default";
  }
  s->Voice.VoiceOverrides = normalizeVoiceOverrides(s->Voice.VoiceOverrides, voices);
  s->Safety.BlockedKeybinds = normalizeBlockedKeybindSettings(s->Safety.BlockedKeybinds);
  s->GameDiscovery.ScanRoots = normalizeGameScanRoots(s->GameDiscovery.ScanRoots);
  s->WorkingOverlay.Position = normalizeOverlayPosition(s->WorkingOverlay.Position);
  s->WorkingOverlay.Opacity = normalizeOverlayOpacity(s->WorkingOverlay.Opacity);
  if (s->SetupState != kSetupStateNotStarted && s->SetupState != kSetupStateDeferred &&
      s->SetupState != kSetupStateConfigured) {
    s->SetupState = std::string(s->SetupComplete ? kSetupStateConfigured : kSetupStateNotStarted);
  }
  s->Analytics.AnonymousStatistics =
      normaliseAnonymousStatisticsPreference(s->Analytics.AnonymousStatistics);
  if (s->Analytics.AnonymousStatisticsEpoch == 0) s->Analytics.AnonymousStatisticsEpoch = 1;
  if (s->Analytics.ProductAnalyticsEpoch == 0) s->Analytics.ProductAnalyticsEpoch = 1;
  s->SetupComplete = s->SetupState == kSetupStateConfigured;
}

}  // namespace ombrel::app
