// ombrel-dev controllers [--events SECONDS]: the game controllers the raw-input provider
// lists, one JSON line each ({"kind":"device","path":...,"name":...,"vendorId":...,
// "productId":...,"buttons":N}); with --events, then every button change for that long
// ({"kind":"button","device":...,"button":N,"pressed":bool}).
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/jgparser/gremlin_text.h"
#include "engine/rawinput/provider.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

using namespace std::chrono_literals;

int RunControllers(const Command& self, Args args) {
  static constexpr std::string_view kKnown[] = {"events"};
  base::Result<Flags> flags = ParseFlags(args, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  int64_t seconds = 0;
  if (std::optional<std::string> events = flags->Get("events")) {
    std::optional<int64_t> v = jgparser::ParseInt(*events);
    if (!v || *v < 0 || *v > 3600) return ReportUsage(self, "--events takes whole seconds from 0 to 3600");
    seconds = *v;
  }
  std::shared_ptr<rawinput::Provider> provider = rawinput::GetProvider();
  (void)provider->Start();
  for (int i = 0; i < 100 && !provider->Ready(); ++i) std::this_thread::sleep_for(10ms);
  if (!provider->Ready()) return ReportError(self, base::Error::New("raw input did not become ready"));
  for (const rawinput::Device& d : provider->Devices()) {
    PrintJsonLine({{"kind", "device"}, {"path", d.Path}, {"name", d.Name}, {"vendorId", d.VendorID},
                   {"productId", d.ProductID}, {"buttons", d.ButtonCount}});
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    auto e = provider->Events().ReceiveFor(std::min<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now(), 100ms));
    if (!e) continue;
    PrintJsonLine({{"kind", "button"}, {"device", rawinput::DeviceBindingName(e->Device.get())},
                   {"button", e->Button}, {"pressed", e->Pressed}});
  }
  return kExitOk;
}

const CommandRegistration kRegistration{
    Command{"controllers", "[--events SECONDS]",
            "list the game controllers raw input sees, then their button changes", RunControllers}};

}  // namespace
}  // namespace ombrel::dev
