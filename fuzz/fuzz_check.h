// What the fuzz targets share: a check that aborts (a finding) when a promise is broken, and
// views of the input.
#pragma once

#include <cstdio>
#include <cstdlib>

// Unlike assert, never compiled out.
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::fuzz {

// Where targets that save files write them: memory-backed when the machine has it, so the
// writers' fsync waits on no disk and a busy disk is never taken for a slow input.
inline std::filesystem::path ScratchRoot() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// A file or folder this process makes in a shared temporary folder, removed when the fuzzer
// exits, so that runs leave nothing behind.
inline std::vector<std::filesystem::path>& MadeByThisProcess() {
  static auto* made = new std::vector<std::filesystem::path>();
  return *made;
}
// Removes what RemovedAtExit recorded: at exit, and in a forked child that ends with _Exit.
inline void RemoveWhatThisProcessMade() {
  std::error_code ec;
  for (const auto& p : MadeByThisProcess()) std::filesystem::remove_all(p, ec);
  MadeByThisProcess().clear();
}
inline std::filesystem::path RemovedAtExit(std::filesystem::path path) {
  static const bool registered = (std::atexit(RemoveWhatThisProcessMade), true);
  (void)registered;
  auto& made = MadeByThisProcess();
  if (std::find(made.begin(), made.end(), path) == made.end()) made.push_back(path);
  return path;
}

// What the target's reader made of its input: "parsed", or "refused: " and its error. A target
// notes its reader's answer once; tests/fuzz/deep_nesting_test.cpp holds the readers without a
// nesting bound to the outcome their rows of fuzz/readers.txt state.
inline std::string& NotedRead() {
  static auto* read = new std::string();
  return *read;
}
inline void NoteParsed() { NotedRead() = "parsed"; }
inline void NoteRefused(std::string_view error) { NotedRead() = "refused: " + std::string(error); }
// A reader's answer: an error (set when it refuses), or a value or none (an optional, a result
// whose error says why, a bool).
template <typename Answer>
void NoteRead(const Answer& answer) {
  if constexpr (requires { answer.Message(); }) {
    answer ? NoteRefused(answer.Message()) : NoteParsed();
  } else if (answer) {
    NoteParsed();
  } else if constexpr (requires { answer.error().Message(); }) {
    NoteRefused(answer.error().Message());
  } else {
    NoteRefused("");
  }
}

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut into N parts at NUL NUL (the kernel's files rarely hold two in a row); parts
// past the last cut are empty.
template <size_t N>
std::array<std::string_view, N> SplitAtDoubleNul(std::string_view in) {
  std::array<std::string_view, N> parts;
  for (std::string_view& part : parts) {
    const size_t cut = in.find(std::string_view("\0\0", 2));
    part = in.substr(0, cut);
    in = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 2);
  }
  return parts;
}

// Replaces the file at p with bytes, for a target that reads through the file system.
inline void WriteBytes(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The input split at its first line feed: (before, after); without one, (all, "").
inline std::pair<std::string_view, std::string_view> SplitLine(std::string_view in) {
  const size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return {in, {}};
  return {in.substr(0, nl), in.substr(nl + 1)};
}

}  // namespace ombrel::fuzz

namespace ombrel::fuzz {

// For LLVMFuzzerInitialize of a target whose service keeps background tasks across inputs:
// libFuzzer's leak check after each input would catch those tasks mid-way and report what
// they still hold. The sanitisers' other checks stay on.
inline void WithoutPerInputLeakCheck(int* argc, char*** argv) {
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  static char flag[] = "-detect_leaks=0";
  args.push_back(flag);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

}  // namespace ombrel::fuzz
