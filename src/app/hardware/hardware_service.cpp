#include "app/hardware/hardware_service.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"
#include "base/files/read_file.h"
#include "engine/hidhide/service.h"
#include "engine/jgparser/parser.h"
#include "engine/json/json_records.h"
#include "engine/vjoy/controller.h"

namespace ombrel::app {
namespace {

// A profile the user picks; real ones are a few hundred kilobytes.
constexpr uint64_t kMaxJGProfileBytes = 16u << 20;

}  // namespace

namespace {

const base::Error& HidHideNotAvailable() {
  static const base::Error err = base::Error::New("HidHide not available");
  return err;
}

}  // namespace

HardwareService::HardwareService(std::shared_ptr<engine::HidHideService> h,
                                 std::shared_ptr<engine::VJoyController> v,
                                 std::shared_ptr<engine::JGParser> p)
    : hidhide(std::move(h)), vjoy(std::move(v)), jgParser(std::move(p)) {}

std::pair<bool, bool> HardwareService::GetHardwareStatus() {
  return {vjoy && vjoy->Available(), hidhide && hidhide->Available()};
}

base::Result<std::vector<engine::HidHideDevice>> HardwareService::ListHidHideDevices() {
  if (!hidhide || !hidhide->Available()) return base::Fail(HidHideNotAvailable());
  return hidhide->ListDevices();
}

base::Error HardwareService::CloakDevice(const std::string& instancePath) {
  if (!hidhide || !hidhide->Available()) return HidHideNotAvailable();
  return hidhide->Cloak(instancePath);
}

base::Error HardwareService::UncloakDevice(const std::string& instancePath) {
  if (!hidhide || !hidhide->Available()) return HidHideNotAvailable();
  return hidhide->Uncloak(instancePath);
}

base::Result<engine::JGProfile> HardwareService::ImportJoystickGremlinProfile(
    const std::string& path) {
  base::Result<std::string> text = base::ReadUserFile(path, kMaxJGProfileBytes);
  if (!text) {
    const auto* fs = base::As<base::FileSystemError>(text.error());
    return base::Fail(base::Wrap(fs ? base::Error::New(fs->Reason()) : text.error(), "read JG profile"));
  }
  return jgParser->Parse(std::vector<uint8_t>(text->begin(), text->end()));
}

std::unique_ptr<HardwareService> NewHardwareService() {
  std::shared_ptr<engine::VJoyController> vjoy;
  if (auto c = vjoy::NewController()) vjoy = *c;
  return std::make_unique<HardwareService>(std::make_shared<hidhide::Service>(hidhide::findCLI()),
                                           vjoy, std::make_shared<jgparser::Parser>());
}

namespace {

using nlohmann::json;

template <typename T>
base::Result<json> EngineRecordJson(const T& record) {
  auto bytes = TRY(engine::ToJson(record));
  return json::parse(bytes);
}

base::Result<std::string> TextArg(const json& args) { return StringArg(args, 0); }

}  // namespace

void BindHardwareService(platform::BridgeTable& table, HardwareService& s) {
  table.Bind("HardwareService", "GetHardwareStatus", [&s](const json&) -> base::Result<json> {
    auto [vjoy, hidhide] = s.GetHardwareStatus();
    return json{{"vjoyAvailable", vjoy}, {"hidhideAvailable", hidhide}};
  });
  table.Bind("HardwareService", "ListHidHideDevices", [&s](const json&) -> base::Result<json> {
    auto devices = TRY(s.ListHidHideDevices());
    json out = json::array();
    for (const auto& d : devices) out.push_back(TRY(EngineRecordJson(d)));
    return out;
  });
  table.Bind("HardwareService", "CloakDevice", [&s](const json& args) -> base::Result<json> {
    TRY(s.CloakDevice(TRY(TextArg(args))));
    return nullptr;
  });
  table.Bind("HardwareService", "UncloakDevice", [&s](const json& args) -> base::Result<json> {
    TRY(s.UncloakDevice(TRY(TextArg(args))));
    return nullptr;
  });
  table.Bind("HardwareService", "ImportJoystickGremlinProfile",
             [&s](const json& args) -> base::Result<json> {
               return EngineRecordJson(TRY(s.ImportJoystickGremlinProfile(TRY(TextArg(args)))));
             });
}

}  // namespace ombrel::app
