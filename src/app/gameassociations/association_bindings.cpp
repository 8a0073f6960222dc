#include "app/gameassociations/association_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {

void BindGameAssociationService(platform::BridgeTable& table, GameAssociationService& s) {
  using nlohmann::json;
  const std::string obj = "GameAssociationService";
  auto stateJson = [](const GameAssociationState& st) { return json::parse(EncodeGameAssociationState(st)); };
  table.Bind(obj, "GetAssociations", [&s, stateJson](const json& args) -> base::Result<json> {
    return stateJson(TRY(s.GetAssociations(TRY(StringArg(args, 0)))));
  });
  table.Bind(obj, "ListAssociations", [&s, stateJson](const json&) -> base::Result<json> {
    json list = json::array();
    for (const auto& st : TRY(s.ListAssociations())) list.push_back(stateJson(st));
    return list;
  });
  table.Bind(obj, "SaveAssociations", [&s, stateJson](const json& args) -> base::Result<json> {
    const GameAssociationState given = TRY(DecodeGameAssociationState(TRY(ObjectArg(args, 0)).dump()));
    return stateJson(TRY(s.SaveAssociations(given)));
  });
  table.Bind(obj, "GetStoreStatus", [&s](const json&) -> base::Result<json> {
    const GameAssociationStoreStatus st = s.StoreStatus();
    return json{{"damaged", st.Damaged}, {"problem", st.Problem}, {"setAsidePath", st.SetAsidePath}};
  });
  table.Bind(obj, "ValidateStartupExecutables", [&s](const json& args) -> base::Result<json> {
    return json::parse(EncodeStartupExecutableValidationResult(TRY(s.ValidateStartupExecutables(TRY(StringArg(args, 0))))));
  });
}

}  // namespace ombrel::app
