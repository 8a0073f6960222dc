#include "ombrel-dev/bindings_profiles.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace ombrel::dev {
namespace {

class StaticProfiles final : public bindings::ProfileLookup {
 public:
  explicit StaticProfiles(std::map<std::string, bindings::ProfileData> profiles)
      : profiles_(std::move(profiles)) {}
  std::optional<bindings::ProfileData> GetProfile(const std::string& id) override {
    auto it = profiles_.find(id);
    if (it == profiles_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<bindings::ProfileData> GetProfiles() override {
    std::vector<bindings::ProfileData> out;
    for (const auto& [id, p] : profiles_) out.push_back(p);
    return out;
  }

 private:
  const std::map<std::string, bindings::ProfileData> profiles_;
};

template <typename T>
T Get(const nlohmann::json& j, const char* key, T fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  return it->get<T>();
}

}  // namespace

bindings::ProfileData ProfileDataFromJson(const nlohmann::json& p) {
  bindings::ProfileData d{
      .ID = Get<std::string>(p, "id", ""),
      .GameID = Get<std::string>(p, "gameId", ""),
      .IncludeGameDefaults = Get<bool>(p, "includeGameDefaults", false),
      .GameDefaultsOrder = Get<int64_t>(p, "gameDefaultsOrder", 0),
      .ActiveBindingSetID = Get<std::string>(p, "activeBindingSetId", ""),
  };
  for (const nlohmann::json& f : p.value("bindingFiles", nlohmann::json::array())) {
    d.BindingFiles.push_back(bindings::BindingFileData{
        .BindingSetID = Get<std::string>(f, "bindingSetId", ""),
        .FilePath = Get<std::string>(f, "filePath", ""),
        .Format = Get<std::string>(f, "format", ""),
        .ParserType = Get<std::string>(f, "parserType", ""),
        .InputType = Get<std::string>(f, "inputType", ""),
        .Enabled = Get<bool>(f, "enabled", false),
        .Order = Get<int64_t>(f, "order", 0),
    });
  }
  return d;
}

std::shared_ptr<bindings::ProfileLookup> StaticProfileLookup(std::vector<bindings::ProfileData> list) {
  std::map<std::string, bindings::ProfileData> profiles;
  for (bindings::ProfileData& p : list) profiles[p.ID] = std::move(p);
  return std::make_shared<StaticProfiles>(std::move(profiles));
}

base::Result<std::shared_ptr<bindings::ProfileLookup>> ReadProfilesFile(const std::string& config_dir) {
  const std::string path = (std::filesystem::path(config_dir) / "profiles.json").string();
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Failf("open {}: cannot read the file", path);
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<bindings::ProfileData> profiles;
  try {
    nlohmann::json doc = nlohmann::json::parse(text.str());
    const nlohmann::json list = doc.is_array() ? doc : doc.value("profiles", nlohmann::json::array());
    for (const nlohmann::json& p : list) profiles.push_back(ProfileDataFromJson(p));
  } catch (const nlohmann::json::exception& e) {
    return base::Failf("read {}: {}", path, e.what());
  }
  return StaticProfileLookup(std::move(profiles));
}

}  // namespace ombrel::dev
