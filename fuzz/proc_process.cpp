// The /proc readers of the process list: a process's "stat", "statm", "cmdline" and "environ"
// as the kernel (or a process naming itself, or setting its own environment) writes them, split
// from the input at NUL NUL. Any bytes give an entry or none, and an entry keeps its pid.
#include <unistd.h>

#include <filesystem>

#include "fuzz_check.h"
#include "platform/desktop/processes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  static const std::filesystem::path root =
      fuzz::RemovedAtExit(fuzz::ScratchRoot() / ("ombrel-fuzz-proc-" + std::to_string(::getpid())));
  const std::filesystem::path dir = root / "42";
  std::filesystem::create_directories(dir);
  const auto parts = fuzz::SplitAtDoubleNul<4>(fuzz::Text(data, size));
  fuzz::WriteBytes(dir / "stat", parts[0]);
  fuzz::WriteBytes(dir / "statm", parts[1]);
  fuzz::WriteBytes(dir / "cmdline", parts[2]);
  fuzz::WriteBytes(dir / "environ", parts[3]);
  const auto p = platform::ReadProcess(42, root.string());
  fuzz::NoteRead(p);
  if (p) FUZZ_CHECK(p->pid == 42);
  auto all = platform::ListProcesses(root.string());
  FUZZ_CHECK(all && all->size() <= 1);
  static const platform::ProcessScope scope = platform::ScopeOf(
      ::geteuid(), [](std::string_view n) -> std::optional<std::string> {
        return n == "XDG_RUNTIME_DIR" ? std::optional<std::string>("/run/user/7") : std::nullopt;
      });
  auto scoped = platform::ListProcessExecutables(root.string(), &scope);
  FUZZ_CHECK(scoped && scoped->size() <= 1);
  const platform::ProcessExecutable exe =
      platform::ExecutableOf(std::string(parts[0]), std::string(parts[2]), std::string(parts[1]));
  (void)exe;
  return 0;
}
