// Facts about another process of this user read from /proc: when it started, whether it still
// runs and with how many threads, and whether it holds a given file open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ombrel::platform {

// When the process started, in clock ticks since boot (/proc's "starttime"); nullopt when it
// does not exist (any more). Two processes started within one tick read the same.
std::optional<uint64_t> ProcessStartTicks(int64_t pid, const std::string& proc_root = "/proc");
// Whether the process that started at start_ticks still runs: not ended, not a zombie waiting
// for its parent, its number not taken by another.
bool ProcessStillRuns(int64_t pid, uint64_t start_ticks, const std::string& proc_root = "/proc");
// How many threads the process runs; nullopt when it does not exist (any more).
std::optional<uint64_t> ProcessThreads(int64_t pid, const std::string& proc_root = "/proc");
// Whether the process has the file (device and inode) open; false when its descriptors cannot
// be read (another user's process, one that ended).
bool ProcessHasFileOpen(int64_t pid, uint64_t device, uint64_t inode, const std::string& proc_root = "/proc");

}  // namespace ombrel::platform
