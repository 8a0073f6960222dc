// Small derivations from a profile that several parts of the voice engine share: the game ID
// its commands, fillers, speech variants and resolve policy are keyed by; the game name shown
// to the vision service; the content authority of a local or community game and whether that
// content is unavailable; the profile's voice and the speech provider of a voice. None of them
// fails or changes anything: missing profiles, games or voices give the empty result.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/profiles/profile.h"
#include "app/shell/gamedetection/executable_match.h"
#include "engine/gateway/records/content.h"

namespace ombrel::app {

// What these derivations read of a stored profile.
struct ProfileIdentity {
  std::string ID{};
  std::string Name{};
  std::string Game{};    // the game's display name
  std::string GameID{};  // the catalogue game ID, or a pseudo ID ("custom", "global", ...)
  std::string FeedbackMode{};
  std::string VoiceID{};
  std::vector<LinkedExecutable> LinkedExecutables{};
};

ProfileIdentity profileIdentityOf(const Profile& profile);

// A game's effective configuration as the game definitions hold it.
struct EffectiveGameConfig {
  std::string Source{};  // "local", "community", or the first-party catalogue's
  bool Disabled = false;
  std::optional<gateway::ResolveContent> ContentAuthority{};
};
// The effective configuration of a game ID as stored; none when the game is unknown.
using GameConfigLookup = std::function<std::optional<EffectiveGameConfig>(const std::string&)>;

// Empty, "custom" or "global" (any case, trimmed), or beginning with "profile:".
bool isPseudoProfileGameID(std::string_view id);
// Trimmed, lower-cased; letters, decimal digits, "_" (and "." when dots are allowed) kept,
// every other run becomes one "-", none at either end.
std::string slugGameIDPart(std::string_view text, bool allowDots);
// "exe:" + folder slug + ":" + file slug of the path's last two parts; empty when the path
// has fewer than two parts or a slug comes out empty. Only the path is read.
std::string linkedExecutableGameID(std::string_view name, std::string_view path,
                                   std::string_view matchType);

// The game ID a profile's commands are resolved under: its own game ID unless that is a
// pseudo ID, else the "exe:" ID of its one linked executable, else "profile:" + its ID, else
// its trimmed game name. Empty without a profile.
std::string profileResolveGameID(const ProfileIdentity* profile);
// The trimmed game name unless it is empty, "custom" or "global"; else the trimmed profile name.
std::string visionProfileGameName(const ProfileIdentity* profile);

// A copy of the content authority of the profile's game, when the game has a configuration.
std::optional<gateway::ResolveContent> profileResolveContent(const ProfileIdentity* profile,
                                                             const GameConfigLookup& games);
// Local and community games without content (or disabled) cannot be resolved; an unknown game
// whose ID begins "community-", "local-" or "custom-" neither.
bool profileContentUnavailable(const ProfileIdentity* profile, const GameConfigLookup& games);

// The voice a profile speaks with: "tone-only" and "silent" for those feedback modes, else its
// voice, else the default voice.
std::string profileVoiceID(const ProfileIdentity* profile);
// "sapi", "piper" or "openrouter" for a catalogue or imported voice of that engine; else empty.
std::string ttsProviderForVoiceID(std::string_view voice_id);

}  // namespace ombrel::app
