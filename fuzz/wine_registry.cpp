// A Wine prefix's registry file: keys, sub-keys and string values.
#include <cstdint>
#include <string_view>

#include "app/gamediscovery/wine_registry.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = ombrel::fuzz::Text(data, size);
  const auto hive = ombrel::app::WineRegistryHive::Parse(in);
  ombrel::fuzz::NoteParsed();  // any text gives a hive, maybe empty
  for (const char* key : {"Software\\Valve\\Steam", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
    (void)hive.stringValue(key, "InstallPath");
    for (const std::string& sub : hive.subKeys(key)) {
      FUZZ_CHECK(!sub.empty());
      (void)hive.stringValue(std::string(key) + "\\" + sub, "DisplayName");
    }
  }
  return 0;
}
