#include "app/personalities/personality_bindings.h"

#include <nlohmann/json.hpp>

#include "app/personalities/personality.h"
#include "app/personalities/personality_service.h"
#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {

void BindPersonalityService(platform::BridgeTable& table, PersonalityService& s) {
  using nlohmann::json;
  const std::string obj = "PersonalityService";
  table.Bind(obj, "GetPersonalities", [&s](const json&) -> base::Result<json> {
    json list = json::array();
    for (const Personality& p : s.GetPersonalities()) list.push_back(TRY(RecordJson(p)));
    return list;
  });
  table.Bind(obj, "CreatePersonality", [&s](const json& args) -> base::Result<json> {
    std::string name = TRY(StringArg(args, 0));
    std::string prompt = TRY(StringArg(args, 1));
    std::string tone = TRY(StringArg(args, 2));
    auto made = s.CreatePersonality(std::move(name), std::move(prompt), std::move(tone));
    if (!made) return std::unexpected(made.error());
    return RecordJson(*made);
  });
  table.Bind(obj, "UpdatePersonality", [&s](const json& args) -> base::Result<json> {
    Personality p;
    TRY(ReadJson(TRY(ObjectArg(args, 0)), p));
    TRY(s.UpdatePersonality(p));
    return nullptr;
  });
  table.Bind(obj, "DeletePersonality", [&s](const json& args) -> base::Result<json> {
    TRY(s.DeletePersonality(TRY(StringArg(args, 0))));
    return nullptr;
  });
}

}  // namespace ombrel::app
