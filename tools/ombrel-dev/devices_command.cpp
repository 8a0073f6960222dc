// ombrel-dev devices: the audio devices the microphone capture sees, one JSON line each,
// {"kind":"input"|"output","id":...,"name":...}, inputs first, each in enumeration order.
#include <nlohmann/json.hpp>

#include "engine/audio/device_capture.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

base::Error Run() {
  audio::DeviceCapture capture;
  auto inputs = TRY(capture.ListInputDevices());
  auto outputs = TRY(capture.ListOutputDevices());
  for (const auto& d : inputs) PrintJsonLine({{"kind", "input"}, {"id", d.ID}, {"name", d.Name}});
  for (const auto& d : outputs) {
    PrintJsonLine({{"kind", "output"}, {"id", d.ID}, {"name", d.Name}});
  }
  return capture.Stop();
}

}  // namespace

int RunDevices(const Command& self, Args args) {
  if (!args.empty()) return ReportUsage(self, "takes no arguments");
  if (auto err = Run()) return ReportError(self, err);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"devices", "", "list the audio input and output devices, one JSON line each",
    RunDevices}};
}  // namespace

}  // namespace ombrel::dev
