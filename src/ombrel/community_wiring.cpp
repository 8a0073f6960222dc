#include "ombrel/community_wiring.h"

#include <nlohmann/json.hpp>

#include "app/gamelibrary/pack_files.h"

#include "app/shell/bridge/bridge_args.h"
#include "base/formats/json_encoder.h"
#include "bindings/definitions/action_definition.h"
#include "gamepack/strict_content.h"

namespace ombrel::program {
namespace {

using nlohmann::json;

template <typename T>
base::Result<json> list(const std::vector<T>& items) {
  json out = json::array();
  for (const T& item : items) out.push_back(TRY(app::RecordJson(item)));
  return out;
}

}  // namespace

void BindCommunityGameService(platform::BridgeTable& table, app::CommunityGameService& c) {
  const std::string name = "CommunityGameService";
  table.Bind(name, "SearchGames", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(
        TRY(c.SearchGames(TRY(app::StringArg(args, 0)), TRY(app::StringArg(args, 1)), TRY(app::StringArg(args, 2)))));
  });
  table.Bind(name, "SearchGameProfiles", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.SearchGameProfiles(TRY(app::StringArg(args, 0)), TRY(app::StringArg(args, 1)),
                                                    TRY(app::StringArg(args, 2)))));
  });
  table.Bind(name, "GetPackage", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.GetPackage(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "GetPublisher", [&c](const json&) -> base::Result<json> {
    return app::RecordJson(TRY(c.GetPublisher()));
  });
  table.Bind(name, "SavePublisher", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.SavePublisher(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "GetMyPackages", [&c](const json&) -> base::Result<json> { return list(TRY(c.GetMyPackages())); });
  table.Bind(name, "CreatePackage", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.CreatePackage(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "SubmitRelease", [&c](const json& args) -> base::Result<json> {
    const std::string id = TRY(app::StringArg(args, 0));
    const app::CommunitySubmission s = TRY(app::readSubmission(TRY(app::ObjectArg(args, 1))));
    return app::RecordJson(TRY(c.SubmitRelease(id, s)));
  });
  table.Bind(name, "RequestRemoval", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.RequestRemoval(TRY(app::StringArg(args, 0)), TRY(app::StringArg(args, 1)))));
  });
  table.Bind(name, "CancelRemoval", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.CancelRemoval(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "GetRating", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.GetRating(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "SetRating", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.SetRating(TRY(app::StringArg(args, 0)), TRY(app::IntArg(args, 1)))));
  });
  table.Bind(name, "ClearRating", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.ClearRating(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "Report", [&c](const json& args) -> base::Result<json> {
    TRY(c.Report(TRY(app::StringArg(args, 0)), TRY(app::StringArg(args, 1))));
    return json(nullptr);
  });
  table.Bind(name, "Install", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.Install(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "Uninstall", [&c](const json& args) -> base::Result<json> {
    TRY(c.Uninstall(TRY(app::StringArg(args, 0))));
    return json(nullptr);
  });
  table.Bind(name, "Rollback", [&c](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(c.Rollback(TRY(app::StringArg(args, 0)), TRY(app::StringArg(args, 1)))));
  });
  table.Bind(name, "GetInstallations", [&c](const json&) -> base::Result<json> { return list(c.GetInstallations()); });
  table.Bind(name, "CheckUpdates", [&c](const json&) -> base::Result<json> {
    auto [installations, err] = c.CheckUpdates();
    if (err) return base::Fail(std::move(err));
    return list(installations);
  });
}

void BindDefinitionAuthoring(platform::BridgeTable& table, app::GameDefinitionService& d,
                             std::shared_ptr<app::FileDialogs> dialogs, bool windowed) {
  const std::string name = "GameDefinitionService";
  auto packJson = [](const gamepack::Pack& p) -> base::Result<json> {
    base::JsonWriter w;
    gamepack::WriteJson(w, p);
    return json::parse(TRY(w.Finish()));
  };
  table.Bind(name, "GetAuthoring", [&d, packJson](const json& args) -> base::Result<json> {
    return packJson(TRY(d.GetAuthoring(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "GetBaseAuthoring", [&d, packJson](const json& args) -> base::Result<json> {
    return packJson(TRY(d.GetBaseAuthoring(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "SaveAuthoring", [&d](const json& args) -> base::Result<json> {
    const std::string id = TRY(app::StringArg(args, 0));
    const std::string revision = TRY(app::StringArg(args, 1));
    const gamepack::Pack pack =
        TRY(gamepack::decodePackContent(TRY(app::ObjectArg(args, 2)).dump(), gamepack::kMaxRuntimePackBytes));
    return app::RecordJson(TRY(d.SaveAuthoring(id, revision, pack)));
  });
  table.Bind(name, "GetPublicationPack", [&d, packJson](const json& args) -> base::Result<json> {
    return packJson(TRY(d.GetPublicationPack(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "ExportPack", [&d](const json& args) -> base::Result<json> {
    return json(TRY(d.ExportPack(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "ImportPack", [&d](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(d.ImportPack(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "PackFileDialogs", [windowed](const json&) -> base::Result<json> { return windowed; });
  table.Bind(name, "ExportPackToFile", [&d, dialogs](const json& args) -> base::Result<json> {
    return json(TRY(app::ExportPackToFile(d, *dialogs, TRY(app::StringArg(args, 0)))));
  });
  table.Bind(name, "ImportPackFromFile", [&d, dialogs](const json&) -> base::Result<json> {
    const std::optional<app::GameDefinitionStack> made = TRY(app::ImportPackFromFile(d, *dialogs));
    if (!made) return nullptr;  // cancelled
    return app::RecordJson(*made);
  });
  table.Bind(name, "ParseActionContent", [](const json& args) -> base::Result<json> {
    const bindings::ActionDefaultMap doc = TRY(app::GameDefinitionService::ParseActionContent(TRY(app::StringArg(args, 0))));
    base::JsonWriter w;
    bindings::WriteJson(w, doc);
    return json::parse(TRY(w.Finish()));
  });
  table.Bind(name, "FormatActionContent", [](const json& args) -> base::Result<json> {
    auto [doc, err] = gamepack::ParseRuntimeDefinition(TRY(app::ObjectArg(args, 0)).dump());
    if (err) return base::Fail(std::move(err));
    return json(TRY(app::GameDefinitionService::FormatActionContent(doc)));
  });
}

app::GameDefinitionService::CommunityMutation CommunityMutationHook(app::App& application,
                                                                   std::shared_ptr<app::ProfileService> profiles,
                                                                   std::shared_ptr<bindings::BindingService> bindings) {
  return [&application, profiles, bindings](const std::string& game_id, const std::vector<std::string>& confirm,
                                            const std::function<base::Error()>& commit,
                                            const std::function<base::Error()>& rollback) -> base::Error {
    auto invalidate = [profiles, bindings, game_id] {
      for (const app::Profile& p : profiles->GetProfiles())
        if (p.GameID == game_id) bindings->InvalidateCache(p.ID);
    };
    auto change = [&]() -> base::Error {
      base::Error err = commit();
      invalidate();
      return err;
    };
    auto undo = [&]() -> base::Error {
      base::Error err = rollback();
      invalidate();
      return err;
    };
    return application.mutateCommunityGame(game_id, confirm, change, undo);
  };
}

}  // namespace ombrel::program
