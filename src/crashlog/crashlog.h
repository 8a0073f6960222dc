// The crash log: the last line the process-wide log wrote, and crash reports appended to
// "crash.log" in the configuration folder. A report names the operation that faulted, the
// fault, the last log line and the stack, so that a user's report says where it happened.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::crashlog {

// Makes the process-wide log update the last message on every line. Calling it again does
// nothing.
void InstallLogger();
std::string LastMessage();
// The rule each written text goes through: its last non-blank line, without a leading date and
// time ("2024/01/31 15:04:05" with optional fractional seconds); blank text changes nothing.
void updateLastMessage(std::string_view written);

struct CrashReport {
  std::chrono::system_clock::time_point time{};  // zero: now
  std::string operation;                         // blank: "voice-engine-start"
  std::string fault_type;                        // the fault's type name
  std::string fault;                             // the fault in its text form
  std::string last_log;                          // blank: LastMessage()
  std::string stack;                             // empty: the calling thread's stack
};

// The report as written, thirteen lines ending with a line break. Fields must be filled.
std::string ReportText(const CrashReport& report);

// Appends the report to "crash.log" in config_dir (created 0755; the file 0600), flushed to
// disk; returns the file's path.
base::Result<std::filesystem::path> WriteReport(CrashReport report,
                                                const std::filesystem::path& config_dir);
// The same in the user's configuration folder.
base::Result<std::filesystem::path> WriteReport(CrashReport report);

}  // namespace ombrel::crashlog
