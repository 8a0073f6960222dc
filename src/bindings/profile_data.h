// The binding service's read-only view of profiles, and the lookup it reads them through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::bindings {

struct BindingFileData {
  std::string BindingSetID{};  // empty: shared by all binding sets
  std::string FilePath{};      // a game's own binding file or an action-definition file
  std::string Format{};        // "xml", "ini", "json", "yaml"; empty or "unknown": from the name
  std::string ParserType{};    // "llm": from a committed AI parse; else the built-in parser
  std::string InputType{};     // empty or "all": every part; else the one part to read
  bool Enabled = false;        // disabled files take part in nothing
  int64_t Order = 0;           // merge order: higher wins
};

struct ProfileData {
  std::string ID{};
  std::string GameID{};
  bool IncludeGameDefaults = false;
  int64_t GameDefaultsOrder = 0;
  std::string ActiveBindingSetID{};  // empty: no active set
  std::vector<BindingFileData> BindingFiles{};  // in the profile's order
};

class ProfileLookup {
 public:
  virtual ~ProfileLookup() = default;
  // None when the profile is unknown or not visible to the signed-in account.
  virtual std::optional<ProfileData> GetProfile(const std::string& profile_id) = 0;
  virtual std::vector<ProfileData> GetProfiles() = 0;
};

}  // namespace ombrel::bindings
