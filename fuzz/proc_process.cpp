// The /proc readers of the process list: a process's "stat", "statm" and "cmdline" as the
// kernel (or a process naming itself) writes them, split from the input at NUL NUL. Any bytes
// give an entry or none, and an entry keeps its pid.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_check.h"
#include "platform/desktop/processes.h"

namespace {

void Write(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  static const std::filesystem::path root =
      fuzz::ScratchRoot() / ("ombrel-fuzz-proc-" + std::to_string(::getpid()));
  const std::filesystem::path dir = root / "42";
  std::filesystem::create_directories(dir);
  std::string_view in = fuzz::Text(data, size);
  std::string_view parts[3];
  for (std::string_view& part : parts) {
    const size_t cut = in.find(std::string_view("\0\0", 2));
    part = in.substr(0, cut);
    in = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 2);
  }
  Write(dir / "stat", parts[0]);
  Write(dir / "statm", parts[1]);
  Write(dir / "cmdline", parts[2]);
  if (auto p = platform::ReadProcess(42, root.string())) FUZZ_CHECK(p->pid == 42);
  auto all = platform::ListProcesses(root.string());
  FUZZ_CHECK(all && all->size() <= 1);
  const platform::ProcessExecutable exe =
      platform::ExecutableOf(std::string(parts[0]), std::string(parts[2]), std::string(parts[1]));
  (void)exe;
  return 0;
}
