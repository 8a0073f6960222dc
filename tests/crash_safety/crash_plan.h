// Where a child process of the crash-safety tests kills itself, and what it leaves for the
// parent to check: what each write's destination held as the write began, and the write it
// was killed in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::crashsafety {

// Environment of a child: the point and its occurrence ("renamed#2": the second rename), and
// the file the record goes to.
inline constexpr const char* kCrashAtEnv = "OMBREL_CRASH_AT";
inline constexpr const char* kCrashRecordEnv = "OMBREL_CRASH_RECORD";
// The writer a child runs, the folder it writes in and the generation it writes.
inline constexpr const char* kWriterEnv = "OMBREL_CRASH_WRITER";
inline constexpr const char* kDirEnv = "OMBREL_CRASH_DIR";
inline constexpr const char* kGenerationEnv = "OMBREL_CRASH_GENERATION";

struct ChildEnd {
  bool killed = false;  // by SIGKILL
  int exit_code = -1;
};

// Runs this test program as the child for one write of the writer (killed at crash_at when
// given, its record going to record), with env added to its environment; a variable of env
// replaces the inherited one.
ChildEnd SpawnWriterChild(const std::string& writer, const std::filesystem::path& dir, int gen,
                        const std::string& crash_at = "", const std::filesystem::path& record = {},
                        const std::vector<std::string>& more_env = {});

struct RecordedWrite {
  // The write the process died in, with its new bytes; else the start of a write, with what
  // the destination held then (existed false: nothing).
  bool killed = false;
  bool existed = true;
  std::string point;
  std::filesystem::path destination;
  std::string bytes;
};

std::vector<RecordedWrite> ReadRecord(const std::filesystem::path& record);

}  // namespace ombrel::crashsafety
