#include "app/profiles/profile_bindings.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/profiles/profile_json.h"
#include "app/profiles/profile_store.h"
#include "app/shell/bridge/bridge_args.h"
#include "engine/records/watcher_config.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

base::Result<json> ProfilesJson(const std::vector<Profile>& list) {
  json out = json::array();
  for (const Profile& p : list) out.push_back(TRY(RecordJson(p)));
  return out;
}

base::Result<json> OptionalProfileJson(const std::optional<Profile>& p) {
  if (!p) return json(nullptr);
  return RecordJson(*p);
}

base::Result<BindingSet> SetArg(const json& args, size_t i) {
  BindingSet s;
  TRY(ReadJson(TRY(ObjectArg(args, i)), s));
  return s;
}

}  // namespace

base::Result<std::vector<engine::WatcherConfig>> WatchersArg(const json& args, size_t i) {
  return ListArg<engine::WatcherConfig>(args, i, "watchers",
                                        [](const json& w) -> base::Result<engine::WatcherConfig> {
                                          engine::WatcherConfig c;
                                          TRY(engine::ReadJson(w, c));
                                          return c;
                                        });
}

void BindProfileService(platform::BridgeTable& table, ProfileService& s,
                        RuntimeAwareProfileMutation mutate) {
  const std::string obj = "ProfileService";
  table.Bind(obj, "GetProfiles", [&s](const json&) { return ProfilesJson(s.GetProfiles()); });
  // A "profiles.json" that could not be read: the page says where it is and that it was kept
  // (every save is refused until it is mended), rather than showing an empty list.
  // A link to a file that is not there (its disk not connected) is said as such: the file is
  // not damaged, and the player looks for the disk, not for a repair.
  table.Bind(obj, "GetLoadProblem", [&s](const json&) -> json {
    if (!s.profileLoadError()) return json::object();
    const std::filesystem::path file = s.profilesFilePath();
    json problem{{"damaged", true}, {"path", file.string()}};
    std::error_code ec;
    if (std::filesystem::is_symlink(file, ec) && !std::filesystem::exists(file, ec)) {
      problem["linkTarget"] = std::filesystem::read_symlink(file, ec).string();
    }
    return problem;
  });
  table.Bind(obj, "GetProfile", [&s](const json& args) -> base::Result<json> {
    return OptionalProfileJson(s.GetProfile(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "HasProfileForGame", [&s](const json& args) -> base::Result<json> {
    return s.HasProfileForGame(TRY(StringArg(args, 0)));
  });
  table.Bind(obj, "GetWatcherProfile", [&s](const json& args) -> base::Result<json> {
    return RecordJson(TRY(s.GetWatcherProfile(TRY(StringArg(args, 0)))));
  });
  table.Bind(obj, "CreateProfile", [&s](const json& args) -> base::Result<json> {
    return RecordJson(TRY(s.CreateProfile(TRY(StringArg(args, 0)), TRY(StringArg(args, 1)),
                                          TRY(StringArg(args, 2)))));
  });
  table.Bind(obj, "CreateGameProfile", [&s](const json& args) -> base::Result<json> {
    GameProfileResult r = TRY(s.CreateGameProfile(TRY(StringArg(args, 0)), TRY(StringArg(args, 1)),
                                                  TRY(StringArg(args, 2)), TRY(StringsArg(args, 3))));
    return RecordJson(r.profile);
  });
  table.Bind(obj, "SetAutoSwitchMode", [&s](const json& args) -> base::Result<json> {
    TRY(s.SetAutoSwitchMode(TRY(StringArg(args, 0)), TRY(StringArg(args, 1))));
    return nullptr;
  });
  table.Bind(obj, "GetBindingSets", [&s](const json& args) -> base::Result<json> {
    json out = json::array();
    for (const BindingSet& set : s.GetBindingSets(TRY(StringArg(args, 0)))) {
      out.push_back(TRY(RecordJson(set)));
    }
    return out;
  });
  table.Bind(obj, "CreateBindingSet", [&s](const json& args) -> base::Result<json> {
    return RecordJson(TRY(s.CreateBindingSet(TRY(StringArg(args, 0)), TRY(SetArg(args, 1)))));
  });
  // The running profile's active set may be the one edited or deleted.
  table.Bind(obj, "UpdateBindingSet", [&s, mutate](const json& args) -> base::Result<json> {
    const std::string id = TRY(StringArg(args, 0));
    const BindingSet set = TRY(SetArg(args, 1));
    TRY(mutate(id, [&] { return s.UpdateBindingSet(id, set); }));
    return nullptr;
  });
  table.Bind(obj, "DeleteBindingSet", [&s, mutate](const json& args) -> base::Result<json> {
    const std::string id = TRY(StringArg(args, 0));
    const std::string setID = TRY(StringArg(args, 1));
    TRY(mutate(id, [&] { return s.DeleteBindingSet(id, setID); }));
    return nullptr;
  });
  table.Bind(obj, "GetAvailableCategories", [&s](const json& args) -> base::Result<json> {
    return json(s.GetAvailableCategories(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "GetWatchers", [&s](const json& args) -> base::Result<json> {
    NullableList<engine::WatcherConfig> list = TRY(s.GetWatchers(TRY(StringArg(args, 0))));
    if (list.IsAbsent()) return json(nullptr);
    json out = json::array();
    for (const engine::WatcherConfig& w : list) {
      base::JsonWriter writer;
      engine::WriteJson(writer, w);
      out.push_back(json::parse(TRY(writer.Finish())));
    }
    return out;
  });
  table.Bind(obj, "SaveWatchers", [&s](const json& args) -> base::Result<json> {
    const std::string id = TRY(StringArg(args, 0));
    TRY(s.SaveWatchers(id, TRY(WatchersArg(args, 1))));
    return nullptr;
  });
}

}  // namespace ombrel::app
