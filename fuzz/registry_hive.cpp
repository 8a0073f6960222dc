// A hive file of the registry stand-in, which another process may write: any bytes give an
// error or values, and a value written is read back as written.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_check.h"
#include "platform/registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  static const std::filesystem::path root =
      fuzz::RemovedAtExit(fuzz::ScratchRoot() / ("ombrel-fuzz-registry-" + std::to_string(::getpid())));
  static platform::FileRegistry reg(root);
  std::filesystem::create_directories(root);
  const std::filesystem::path hive = reg.HivePath(platform::RegistryHive::kCurrentUser);
  std::ofstream(hive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const auto user = platform::RegistryHive::kCurrentUser;
  for (std::string_view key : {"Software\\Ombrel", "software\\\\ombrel\\", "A\\B\\C", ""}) {
    for (std::string_view name : {"", "Path", "path", "Value"}) {
      (void)reg.ReadString(user, key, name);
      (void)reg.ReadDword(user, key, name);
    }
  }
  if (reg.WriteString(user, "Software\\Ombrel\\Fuzz", "Text", "value \xC3\xA9")) return 0;
  auto text = reg.ReadString(user, "software\\ombrel\\fuzz", "TEXT");
  FUZZ_CHECK(text && *text == "value \xC3\xA9");
  if (reg.WriteDword(user, "Software\\Ombrel\\Fuzz", "Number", 42)) return 0;
  auto number = reg.ReadDword(user, "Software\\Ombrel\\Fuzz", "number");
  FUZZ_CHECK(number && *number == 42);
  FUZZ_CHECK(!reg.DeleteValue(user, "Software\\Ombrel\\Fuzz", "Number"));
  return 0;
}
