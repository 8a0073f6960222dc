#include "app/vision/vision_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {

namespace {

using nlohmann::json;

base::Result<desktopRegionSelectionRequest> selectionRequestArg(const json& args, size_t i) {
  desktopRegionSelectionRequest r;
  TRY(ArgFields(TRY(ObjectArg(args, i)))
          .Text("requestId", r.RequestID)
          .Text("selectionMode", r.SelectionMode)
          .Text("confirmationMode", r.ConfirmationMode)
          .Text("confirmationInstruction", r.ConfirmationInstruction)
          .Field("captureBounds", r.CaptureBounds, RectFromJson)
          .Field("initialRect", r.InitialSelection, RectFromJson)
          .Int("maxPixelCount", r.MaxPixelCount)
          .Done());
  return r;
}

}  // namespace

void BindVisionDesktopService(platform::BridgeTable& table, VisionDesktopService& s) {
  const std::string obj = "VisionDesktopService";
  table.Bind(obj, "GetWatchers", [&s](const json& args) -> base::Result<json> {
    json list = json::array();
    for (const auto& w : s.GetWatchers(TRY(StringArg(args, 0)))) list.push_back(ToJson(w));
    return list;
  });
  table.Bind(obj, "CreateWatcher", [&s](const json& args) -> base::Result<json> {
    return ToJson(TRY(s.CreateWatcher(TRY(WatcherDTOFromJson(TRY(ObjectArg(args, 0)))))));
  });
  table.Bind(obj, "UpdateWatcher", [&s](const json& args) -> base::Result<json> {
    return ToJson(TRY(s.UpdateWatcher(TRY(WatcherDTOFromJson(TRY(ObjectArg(args, 0)))))));
  });
  table.Bind(obj, "DeleteWatcher", [&s](const json& args) -> base::Result<json> {
    TRY(s.DeleteWatcher(TRY(StringArg(args, 0)), TRY(StringArg(args, 1))));
    return json();
  });
  table.Bind(obj, "TestWatcher", [&s](const json& args) -> base::Result<json> {
    return ToJson(s.TestWatcher(TRY(WatcherDTOFromJson(TRY(ObjectArg(args, 0)))), TRY(StringArg(args, 1))));
  });
  table.Bind(obj, "GetVisionState", [&s](const json&) -> base::Result<json> { return ToJson(s.GetVisionState()); });
  table.Bind(obj, "ListCaptureWindows", [&s](const json& args) -> base::Result<json> {
    json list = json::array();
    for (const auto& w : TRY(s.ListCaptureWindows(TRY(StringArg(args, 0))))) list.push_back(ToJson(w));
    return list;
  });
  table.Bind(obj, "DraftWatcher", [&s](const json& args) -> base::Result<json> {
    return ToJson(TRY(s.DraftWatcher(TRY(StringArg(args, 0)), TRY(StringArg(args, 1)))));
  });
  table.Bind(obj, "PrepareRegionOverlay", [&s](const json& args) -> base::Result<json> {
    return TRY(s.PrepareRegionOverlay(TRY(StringArg(args, 0)), TRY(RectFromJson(TRY(ObjectArg(args, 1))))));
  });
  table.Bind(obj, "PrepareLiveRegionOverlay", [&s](const json& args) -> base::Result<json> {
    TRY(s.PrepareLiveRegionOverlay(TRY(StringArg(args, 0)), TRY(RectFromJson(TRY(ObjectArg(args, 1))))));
    return json();
  });
  table.Bind(obj, "ShowRegionOverlay", [&s](const json& args) -> base::Result<json> {
    TRY(s.ShowRegionOverlay(TRY(StringArg(args, 0))));
    return json();
  });
  table.Bind(obj, "RestoreRegionOverlay", [&s](const json& args) -> base::Result<json> {
    TRY(s.RestoreRegionOverlay(TRY(StringArg(args, 0))));
    return json();
  });
  table.Bind(obj, "SupportsSeparateDesktopRegionOverlay",
             [&s](const json&) -> base::Result<json> { return s.SupportsSeparateDesktopRegionOverlay(); });
  table.Bind(obj, "SelectDesktopRegion", [&s](const json& args) -> base::Result<json> {
    desktopRegionSelectionResult r = TRY(s.SelectDesktopRegion(base::Context::Background(), TRY(selectionRequestArg(args, 0))));
    return json{{"confirmed", r.Confirmed}, {"rect", ToJson(r.Rect)}};
  });
  table.Bind(obj, "ConfirmDesktopRegionSelection", [&s](const json& args) -> base::Result<json> {
    return s.ConfirmDesktopRegionSelection(TRY(StringArg(args, 0)));
  });
  table.Bind(obj, "SetDesktopRegionSelectionInstruction", [&s](const json& args) -> base::Result<json> {
    s.SetDesktopRegionSelectionInstruction(TRY(StringArg(args, 0)), TRY(StringArg(args, 1)));
    return json();
  });
  table.Bind(obj, "CancelDesktopRegionSelection", [&s](const json& args) -> base::Result<json> {
    TRY(s.CancelDesktopRegionSelection(TRY(StringArg(args, 0))));
    return json();
  });
}

}  // namespace ombrel::app
