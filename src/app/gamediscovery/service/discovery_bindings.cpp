#include "app/gamediscovery/service/discovery_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {
namespace {

class SnapshotInstallations final : public BindingGameDiscovery {
 public:
  explicit SnapshotInstallations(std::shared_ptr<GameDiscoveryService> s) : s_(std::move(s)) {}
  std::vector<GameInstallation> Installations() override {
    std::vector<GameInstallation> out;
    for (const auto& i : s_->GetStatus().Installations) out.push_back({.GameID = i.GameID, .InstallPath = i.InstallPath});
    return out;
  }

 private:
  std::shared_ptr<GameDiscoveryService> s_;
};

}  // namespace

std::shared_ptr<BindingGameDiscovery> BindingGameDiscoveryOf(std::shared_ptr<GameDiscoveryService> s) {
  return std::make_shared<SnapshotInstallations>(std::move(s));
}

void BindGameDiscoveryService(platform::BridgeTable& table, GameDiscoveryService& s) {
  using nlohmann::json;
  const std::string obj = "GameDiscoveryService";
  auto snap = [](const GameDiscoverySnapshot& v) { return json::parse(EncodeGameDiscoverySnapshot(v)); };
  table.Bind(obj, "GetStatus", [&s, snap](const json&) -> base::Result<json> { return snap(s.GetStatus()); });
  table.Bind(obj, "Rescan", [&s, snap](const json&) -> base::Result<json> { return snap(s.Rescan()); });
  table.Bind(obj, "BrowseForGameLocation",
             [&s](const json&) -> base::Result<json> { return json(TRY(s.BrowseForGameLocation())); });
  table.Bind(obj, "AddGameLocation", [&s, snap](const json& args) -> base::Result<json> {
    auto [v, err] = s.AddGameLocation(TRY(StringArg(args, 0)));
    if (err) return base::Fail(err);
    return snap(v);
  });
  table.Bind(obj, "RemoveGameLocation", [&s, snap](const json& args) -> base::Result<json> {
    auto [v, err] = s.RemoveGameLocation(TRY(StringArg(args, 0)));
    if (err) return base::Fail(err);
    return snap(v);
  });
}

}  // namespace ombrel::app
