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
