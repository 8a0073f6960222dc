// The persisted session ("session.json") as a later start reads it.
#include <filesystem>
#include <memory>

#include "app/auth/session/session_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  // A key of its own in a private folder, made once.
  static auto protector = [] {
    char dir[] = "/tmp/ombrel-fuzz-session-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    ombrel::fuzz::RemovedAtExit(dir);
    return std::make_shared<platform::DataProtector>(std::filesystem::path(dir) / "protect");
  }();
  (void)app::parsePersistedSession(fuzz::Text(data, size), *protector);
  return 0;
}
