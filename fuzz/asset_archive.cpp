// A downloaded asset archive, any bytes (tar, or bzip2 when it starts with "BZh"): extraction
// either fails or succeeds, and in either case writes nothing outside its destination folder
// and creates no link.
#include <unistd.h>

#include <filesystem>

#include "engine/assets/install_recipe.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path root = ombrel::fuzz::RemovedAtExit(ombrel::fuzz::ScratchRoot() /
                                                           ("ombrel-fuzz-archive-" + std::to_string(::getpid())));
  fs::remove_all(root);
  fs::create_directories(root / "dest");
  const fs::path archive = root / "a.tar";
  ombrel::fuzz::WriteBytes(archive, ombrel::fuzz::Text(data, size));
  ombrel::fuzz::NoteRead(
      ombrel::assets::extractArchive(archive, root / "dest", data && size && data[0] == 'r' ? "root" : ""));
  for (const auto& e : fs::directory_iterator(root)) {
    FUZZ_CHECK(e.path().filename() == "dest" || e.path().filename() == "a.tar");
  }
  for (const auto& e : fs::recursive_directory_iterator(root / "dest")) {
    FUZZ_CHECK(!e.is_symlink());
  }
  return 0;
}
