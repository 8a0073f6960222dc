// The sysfs attributes of an input device (id/vendor, id/product, name) as a driver or a
// uinput program that names itself writes them, split from the input at NUL NUL: the parse of
// the texts alone, and the listing over a scratch folder laid out as /sys/class/input. Any
// bytes give one device with an instance ID of the fixed form, or one without an ID, and the
// files and their texts give the same.
#include <unistd.h>

#include <filesystem>

#include "fuzz_check.h"
#include "platform/input/hid_device_interfaces.h"

namespace {

void CheckForm(const std::optional<std::string>& id) {
  if (!id) return;
  FUZZ_CHECK(id->starts_with("HID\\VID_"));
  FUZZ_CHECK(id->find("&PID_") != std::string::npos);
  FUZZ_CHECK(id->ends_with("\\input5"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  static const std::filesystem::path root =
      fuzz::RemovedAtExit(fuzz::ScratchRoot() / ("ombrel-fuzz-hid-" + std::to_string(::getpid())));
  const std::filesystem::path dir = root / "input5";
  std::filesystem::create_directories(dir / "id");
  const auto parts = fuzz::SplitAtDoubleNul<3>(fuzz::Text(data, size));
  const platform::SysfsInputAttributes attributes{std::string(parts[0]), std::string(parts[1]),
                                                  std::string(parts[2])};
  const std::optional<std::string> parsed = platform::HidInstanceIDFromSysfs("input5", attributes);
  fuzz::NoteRead(parsed);
  CheckForm(parsed);

  fuzz::WriteBytes(dir / "id" / "vendor", parts[0]);
  fuzz::WriteBytes(dir / "id" / "product", parts[1]);
  fuzz::WriteBytes(dir / "name", parts[2]);
  auto listed = platform::SysfsHidDeviceInterfaces(root)->List();
  FUZZ_CHECK(listed && listed->size() == 1);
  CheckForm(listed->front().InstanceID);
  // Within the attribute bound, reading the files and parsing their texts agree.
  bool within = true;
  for (std::string_view part : parts) within = within && part.size() <= platform::kSysfsAttributeLimit;
  if (within) FUZZ_CHECK(listed->front().InstanceID == parsed);
  return 0;
}
