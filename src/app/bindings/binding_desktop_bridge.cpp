#include "app/bindings/binding_desktop_bridge.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {
namespace {

using json = nlohmann::json;

template <typename T>
base::Result<json> ListJson(const std::vector<T>& records) {
  json out = json::array();
  for (const T& r : records) out.push_back(TRY(RecordJson(r)));
  return out;
}

base::Result<BindingFile> BindingFileFromJson(const json& j) {
  if (!j.is_object()) return base::Failf("expected an object");
  BindingFile f;
  TRY(ArgFields(j)
          .Text("id", f.ID)
          .Text("bindingSetId", f.BindingSetID)
          .Text("fileName", f.FileName)
          .Text("filePath", f.FilePath)
          .Text("format", f.Format)
          .Text("parserType", f.ParserType)
          .Text("inputType", f.InputType)
          .Int("order", f.Order)
          .Bool("enabled", f.Enabled)
          .Done());
  return f;
}

}  // namespace

base::Result<BindingSet> bindingSetFromJson(const json& j) {
  if (!j.is_object()) return base::Failf("binding set: expected an object");
  BindingSet s;
  TRY_WRAP(ArgFields(j)
               .Text("id", s.ID)
               .Text("name", s.Name)
               .Text("description", s.Description)
               .Int("priority", s.Priority)
               .Texts("categories", s.Categories)
               .Done(),
           "binding set");
  return s;
}

base::Result<BindingProfile> bindingProfileFromJson(const json& j) {
  if (!j.is_object()) return base::Failf("profile: expected an object");
  BindingProfile p;
  TRY_WRAP(ArgFields(j)
               .Text("id", p.ID)
               .Text("gameId", p.GameID)
               .Bool("includeGameDefaults", p.IncludeGameDefaults)
               .Int("gameDefaultsOrder", p.GameDefaultsOrder)
               .Text("activeBindingSetId", p.ActiveBindingSetID)
               .List("bindingFiles", p.BindingFiles, BindingFileFromJson)
               .List("bindingSets", p.BindingSets, bindingSetFromJson)
               .Done(),
           "profile");
  return p;
}

json bindingSetToJson(const BindingSet& set) {
  return json{{"id", set.ID}, {"name", set.Name}, {"description", set.Description},
              {"priority", set.Priority}, {"categories", set.Categories}};
}

void BindBindingDesktopService(platform::BridgeTable& table, BindingDesktopService& s) {
  const std::string o = "BindingDesktopService";
  table.Bind(o, "ParseFile", [&s](const json& a) -> base::Result<json> {
    return RecordJson(s.ParseFile(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2))));
  });
  table.Bind(o, "ParseFileLLM", [&s](const json& a) -> base::Result<json> {
    return RecordJson(TRY(s.ParseFileLLM(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)))));
  });
  table.Bind(o, "CommitLLMParse", [&s](const json& a) -> base::Result<json> {
    TRY(s.CommitLLMParse(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2)), TRY(StringArg(a, 3))));
    return nullptr;
  });
  table.Bind(o, "CommitLLMParseAndUpdateProfile", [&s](const json& a) -> base::Result<json> {
    BindingProfile profile = TRY(bindingProfileFromJson(TRY(ObjectArg(a, 3))));
    TRY(s.CommitLLMParseAndUpdateProfile(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2)), profile));
    return nullptr;
  });
  table.Bind(o, "RecordBindingImportCompleted", [&s](const json& a) -> base::Result<json> {
    s.RecordBindingImportCompleted(TRY(StringArg(a, 0)));
    return nullptr;
  });
  table.Bind(o, "SuggestBindingFile", [&s](const json& a) -> base::Result<json> {
    return json(TRY(s.SuggestBindingFile(TRY(StringArg(a, 0)))));
  });
  table.Bind(o, "BrowseBindingFile", [&s](const json&) -> base::Result<json> {
    return json(TRY(s.BrowseBindingFile()));
  });
  table.Bind(o, "WriteGeneratedBindingFile", [&s](const json& a) -> base::Result<json> {
    return json(TRY(s.WriteGeneratedBindingFile(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2)))));
  });
  table.Bind(o, "GetGameDefaultActions", [&s](const json& a) -> base::Result<json> {
    return ListJson(s.GetGameDefaultActions(TRY(StringArg(a, 0))));
  });
  table.Bind(o, "GetBindingSets", [&s](const json& a) -> base::Result<json> {
    json out = json::array();
    for (const BindingSet& set : s.GetBindingSets(TRY(StringArg(a, 0)))) out.push_back(bindingSetToJson(set));
    return out;
  });
  table.Bind(o, "CreateBindingSet", [&s](const json& a) -> base::Result<json> {
    return bindingSetToJson(TRY(s.CreateBindingSet(TRY(StringArg(a, 0)), TRY(bindingSetFromJson(TRY(ObjectArg(a, 1)))))));
  });
  table.Bind(o, "UpdateBindingSet", [&s](const json& a) -> base::Result<json> {
    TRY(s.UpdateBindingSet(TRY(StringArg(a, 0)), TRY(bindingSetFromJson(TRY(ObjectArg(a, 1))))));
    return nullptr;
  });
  table.Bind(o, "DeleteBindingSet", [&s](const json& a) -> base::Result<json> {
    TRY(s.DeleteBindingSet(TRY(StringArg(a, 0)), TRY(StringArg(a, 1))));
    return nullptr;
  });
  table.Bind(o, "SetActiveBindingSet", [&s](const json& a) -> base::Result<json> {
    TRY(s.SetActiveBindingSet(TRY(StringArg(a, 0)), TRY(StringArg(a, 1))));
    return nullptr;
  });
  table.Bind(o, "GetAvailableCategories", [&s](const json& a) -> base::Result<json> {
    return json(s.GetAvailableCategories(TRY(StringArg(a, 0))));
  });
  table.Bind(o, "GetScopedEffectiveActions", [&s](const json& a) -> base::Result<json> {
    return ListJson(s.GetScopedEffectiveActions(TRY(StringArg(a, 0))));
  });
  table.Bind(o, "GetBindingActionOrigins", [&s](const json& a) -> base::Result<json> {
    return ListJson(s.GetBindingActionOrigins(TRY(StringArg(a, 0))));
  });
  table.Bind(o, "GetBindingFileActions", [&s](const json& a) -> base::Result<json> {
    return ListJson(s.GetBindingFileActions(TRY(StringArg(a, 0)), TRY(StringArg(a, 1))));
  });
}

}  // namespace ombrel::app
