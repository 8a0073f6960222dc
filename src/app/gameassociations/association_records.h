// The records of the game association store and the pure functions over them: stable entry
// IDs, value normalisation, entry identity, revisions, the record and save rules, catalogue
// seeding, the legacy signature and migration IDs of custom-game profiles, lineage merging.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/profiles/profile.h"
#include "base/errors/error.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {

inline constexpr size_t kMaxGameAssociations = 256;
inline constexpr size_t kMaxConversionSourceKeys = 256;
// Bounds of what the window may save: an executable's name, and its path (the longest path
// Windows knows).
inline constexpr size_t kMaxAssociationNameBytes = 1024;
inline constexpr size_t kMaxAssociationPathBytes = 32767;
inline constexpr std::string_view kPrimaryAssociationID = "configured:primary";
inline constexpr std::string_view kGuestAccountID = "$guest";

// One executable that identifies a game. All six keys are always written.
struct GameExecutableAssociation {
  std::string ID{};         // "id"
  std::string Name{};       // "name"
  std::string Path{};       // "path"
  std::string MatchType{};  // "matchType": "process_name", "window_title" or "file_path"
  std::string Source{};     // "source": "configured" or "detected"
  bool Enabled = false;   // "enabled"
  friend bool operator==(const GameExecutableAssociation&, const GameExecutableAssociation&) = default;
};

// The executables of one game for one account, as stored.
struct storedGameAssociationState {
  std::string AccountID{};                          // "accountId", left out when empty
  std::string GameKey{};                            // "gameKey"
  std::vector<std::string> ConversionSourceKeys{};  // "conversionSourceKeys", left out when empty
  std::vector<GameExecutableAssociation> Executables{};  // "executables"
  friend bool operator==(const storedGameAssociationState&, const storedGameAssociationState&) = default;
};

// What the UI receives and sends back.
struct GameAssociationState {
  std::string GameKey{};                                 // "gameKey"
  std::string Revision{};                                // "revision"
  std::vector<GameExecutableAssociation> Executables{};  // "executables", never null
  std::string InstalledIconDataURL{};                    // "installedIconDataUrl", left out when empty
};

// JSON forms (the entry's six keys in declared order).
void WriteGameExecutableAssociations(base::JsonWriter& w, const std::vector<GameExecutableAssociation>& entries);
std::string EncodeGameAssociationState(const GameAssociationState& s);
base::Result<GameAssociationState> DecodeGameAssociationState(std::string_view json);
// The whole file: version 1, states in the order given, two-space indentation, no trailing
// line break.
base::Result<std::string> EncodeGameAssociationFile(const std::vector<storedGameAssociationState>& states);
// Undeclared keys are ignored; "decode game associations: ..." and the version check are the
// caller's.
struct decodedGameAssociationFile {
  int64_t version = 0;
  std::vector<storedGameAssociationState> states{};
};
base::Result<decodedGameAssociationFile> DecodeGameAssociationFile(std::string_view json);

std::string normaliseAssociationValue(std::string_view matchType, std::string_view value);
std::string stableAssociationID(std::string_view prefix, std::string_view matchType, std::string_view value);
std::string associationIdentity(const GameExecutableAssociation& e);
std::string revisionForGameAssociation(std::string_view gameKey,
                                       const std::vector<GameExecutableAssociation>& entries);
// Windows path rules, separators written as back slashes, letter case kept.
std::string cleanExecutablePath(std::string_view path);
// The detected entry made from a found executable path.
GameExecutableAssociation detectedAssociation(std::string_view executablePath);

base::Error validateStoredGameAssociation(const storedGameAssociationState& s);
base::Error validateGameAssociationSave(const storedGameAssociationState& previous,
                                        const storedGameAssociationState& candidate);
std::vector<GameExecutableAssociation> configuredAssociationsForApps(const std::vector<std::string>& apps,
                                                                     std::string_view owner);
std::vector<std::string> mergeConversionSourceKeys(const std::vector<std::string>& a,
                                                   const std::vector<std::string>& b);
std::string legacyCustomAssociationSignature(const Profile& p);
std::vector<Profile> assignAssociationMigrationIDs(const std::vector<Profile>& profiles);

}  // namespace ombrel::app
