// An AI-parse snapshot on disk, which the user (or anything with access to the configuration
// folder) may have changed: any bytes give an error or bindings, and found bindings saved again
// load again as the same bindings.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bindings/snapshots/snapshot_store.h"
#include "engine/json/json_records.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  static const std::filesystem::path root =
      fuzz::RemovedAtExit(fuzz::ScratchRoot() / ("ombrel-fuzz-snapshot-" + std::to_string(::getpid())));
  static const bindings::bindingSnapshotStore store(root);
  static constexpr std::string_view kSource = "/games/x/bindings.cfg";
  static constexpr std::string_view kGame = "game";
  const std::filesystem::path path = store.snapshotPath(kSource, kGame);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  auto raw = store.Raw(kSource, kGame);
  FUZZ_CHECK(raw && raw->existed && raw->bytes == fuzz::Text(data, size));
  auto loaded = store.Load(kSource, kGame);
  if (!loaded || !loaded->found) return 0;
  if (store.Save(kSource, kGame, loaded->bindings)) return 0;
  auto again = store.Load(kSource, kGame);
  FUZZ_CHECK(again && again->found);
  FUZZ_CHECK(engine::ToJson(again->bindings) == engine::ToJson(bindings::normalizeBindingMap(loaded->bindings)));
  return 0;
}
