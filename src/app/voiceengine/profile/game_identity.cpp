#include "app/voiceengine/profile/game_identity.h"

#include "base/text/unicode.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "gamepack/record/pack_record.h"

namespace ombrel::app {

ProfileIdentity profileIdentityOf(const Profile& p) {
  return {p.ID, p.Name, p.Game, p.GameID, p.FeedbackMode, p.VoiceID, p.LinkedExecutables};
}

namespace {

std::vector<std::string_view> pathParts(std::string_view path, std::string& storage) {
  storage = std::string(base::TrimUnicodeSpace(path));
  std::string_view t = storage;
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!t.empty() && quote(t.front())) t.remove_prefix(1);
  while (!t.empty() && quote(t.back())) t.remove_suffix(1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '/' || t[i] == '\\') {
      if (i > start) parts.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

bool isPseudoProfileGameID(std::string_view id) {
  const std::string t = base::TrimLower(id);
  return t.empty() || t == "custom" || t == "global" || t.starts_with("profile:");
}

std::string slugGameIDPart(std::string_view text, bool allowDots) {
  const std::string lower = base::TrimLower(text);
  std::string out;
  bool pendingDash = false;
  for (base::CodePoint c : base::CodePoints(lower)) {
    const bool keep = base::IsLetter(c.cp) || base::IsDigit(c.cp) || c.cp == U'_' ||
                      (allowDots && c.cp == U'.');
    if (!keep) {
      pendingDash = !out.empty();
      continue;
    }
    if (pendingDash) out += '-';
    pendingDash = false;
    out.append(lower, c.offset, c.width);
  }
  return out;
}

std::string linkedExecutableGameID(std::string_view, std::string_view path, std::string_view) {
  std::string storage;
  const std::vector<std::string_view> parts = pathParts(path, storage);
  if (parts.size() < 2) return "";
  const std::string file = slugGameIDPart(parts.back(), true);
  const std::string folder = slugGameIDPart(parts[parts.size() - 2], false);
  if (file.empty() || folder.empty()) return "";
  return "exe:" + folder + ":" + file;
}

std::string profileResolveGameID(const ProfileIdentity* profile) {
  if (!profile) return "";
  if (!isPseudoProfileGameID(profile->GameID))
    return std::string(base::TrimUnicodeSpace(profile->GameID));
  if (profile->LinkedExecutables.size() == 1) {
    const LinkedExecutable& link = profile->LinkedExecutables.front();
    std::string id = linkedExecutableGameID(link.name, link.path, link.matchType);
    if (!id.empty()) return id;
  }
  if (std::string id = std::string(base::TrimUnicodeSpace(profile->ID)); !id.empty())
    return "profile:" + id;
  return std::string(base::TrimUnicodeSpace(profile->Game));
}

std::string visionProfileGameName(const ProfileIdentity* profile) {
  if (!profile) return "";
  const std::string game(base::TrimUnicodeSpace(profile->Game));
  const std::string lower = base::TrimLower(game);
  if (!game.empty() && lower != "custom" && lower != "global") return game;
  return std::string(base::TrimUnicodeSpace(profile->Name));
}

std::optional<gateway::ResolveContent> profileResolveContent(const ProfileIdentity* profile,
                                                             const GameConfigLookup& games) {
  if (!profile || !games) return std::nullopt;
  std::optional<EffectiveGameConfig> config = games(profile->GameID);
  if (!config) return std::nullopt;
  return gateway::CloneContent(config->ContentAuthority);
}

bool profileContentUnavailable(const ProfileIdentity* profile, const GameConfigLookup& games) {
  if (!profile) return false;
  const std::string id(base::TrimUnicodeSpace(profile->GameID));
  if (std::optional<EffectiveGameConfig> config = games ? games(id) : std::nullopt) {
    if (config->Source == "local" || config->Source == "community") {
      return config->Disabled || !config->ContentAuthority;
    }
    return false;
  }
  return gamepack::IsUnshippedGameID(id);
}

std::string profileVoiceID(const ProfileIdentity* profile) {
  if (profile) {
    const std::string mode = base::TrimLower(profile->FeedbackMode);
    if (mode == "tone") return "tone-only";
    if (mode == "silent") return "silent";
    if (std::string voice = std::string(base::TrimUnicodeSpace(profile->VoiceID)); !voice.empty())
      return voice;
  }
  return tts::kDefaultVoiceID;
}

std::string ttsProviderForVoiceID(std::string_view voice_id) {
  std::optional<tts::Voice> voice = tts::GetVoice(voice_id);
  if (!voice) return "";
  if (voice->Engine == "sapi" || voice->Engine == "piper" || voice->Engine == "openrouter") {
    return voice->Engine;
  }
  return "";
}

}  // namespace ombrel::app
