// A profile's corrections file ("corrections_<profile ID>.json"), which older builds or the
// user may have written: any bytes give a clean error or a list that saves and reads back the
// same.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/resolver/corrections/correction_store.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using ombrel::resolver::FileCorrectionStore;

constexpr const char* kProfile = "6f1c2a9e-3b4d-4c5e-8f70-1a2b3c4d5e6f";

const fs::path& Dir() {
  static const fs::path dir = [] {
    fs::path d = ombrel::fuzz::RemovedAtExit(ombrel::fuzz::ScratchRoot() /
                                             ("ombrel-fuzz-corrections-" + std::to_string(getpid())));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fs::remove_all(Dir());
  fs::create_directories(Dir());
  std::ofstream(Dir() / (std::string("corrections_") + kProfile + ".json"), std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FileCorrectionStore store(Dir());
  auto loaded = store.Load(kProfile);
  if (!loaded || !loaded->has_value()) return 0;
  if (store.Save(kProfile, *loaded)) return 0;  // text the writer cannot encode
  auto again = store.Load(kProfile);
  FUZZ_CHECK(again && again->has_value());
  FUZZ_CHECK((*again)->size() == (*loaded)->size());
  for (size_t i = 0; i < (*loaded)->size(); ++i) FUZZ_CHECK((**again)[i] == (**loaded)[i]);
  return 0;
}
