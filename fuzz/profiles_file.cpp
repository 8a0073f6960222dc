// "profiles.json" through the profile store's load (migration of older versions, decoding, the
// hold check and the confirmation merge): any bytes give a load error whose file is never
// written over, or a store whose profiles save and whose saved file reads back to the same
// bytes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/profiles/profile_json.h"
#include "app/profiles/profile_store.h"
#include "base/errors/log.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Dir() {
  static const fs::path dir = [] {
    fs::path d = ombrel::fuzz::RemovedAtExit(ombrel::fuzz::ScratchRoot() /
                                             ("ombrel-fuzz-profiles-" + std::to_string(::getpid())));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  static const bool quiet = [] {
    base::SetOutSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Dir(), ec)) fs::remove(entry.path(), ec);
  const fs::path file = Dir() / "profiles.json";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                              static_cast<std::streamsize>(size));

  std::string saved;
  app::ProfileService store;
  store.setGameConfigLookup([](const std::string& id) -> std::optional<app::ProfileGameConfig> {
    if (id.empty()) return std::nullopt;
    return app::ProfileGameConfig{.Disabled = id[0] == 'x', .DefaultConfirmActions = {id, "eject"}};
  });
  store.setWriteFile([&saved](const fs::path&, std::string_view bytes) -> base::Error {
    saved = std::string(bytes);
    return {};
  });
  store.startup(base::Context::Background(), Dir());
  const bool failed = static_cast<bool>(store.profileLoadError());
  (void)store.GetProfiles();
  // Duplicates of an ID get new IDs; any held out of the store are written back as they were.
  const size_t stored = static_cast<size_t>(store.storedProfileCount() + store.heldBackDuplicateCount());
  base::Result<app::Profile> created = store.CreateProfile("n", "N", "custom");
  FUZZ_CHECK(created.has_value() != failed);
  if (failed) {
    FUZZ_CHECK(saved.empty());
    return 0;
  }
  auto reread = app::DecodeProfilesFile(saved);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->size() == stored + 1);
  auto again = app::EncodeProfilesFile(*reread);
  FUZZ_CHECK(again.has_value() && *again == saved);
  return 0;
}
