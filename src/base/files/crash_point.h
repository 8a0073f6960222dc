// Named points inside durable writes where the crash-safety tests kill the writing process.
// They exist only in a build of the writer made with OMBREL_CRASH_POINTS (the tests' own copy);
// in the product the macro is nothing.
#pragma once

#include <string_view>

#ifdef OMBREL_CRASH_POINTS
#include <filesystem>
#endif

namespace ombrel::base {

// In the order a write passes them.
inline constexpr std::string_view kCrashAfterTempCreated = "temp-created";
inline constexpr std::string_view kCrashAfterPartialWrite = "partial-write";
inline constexpr std::string_view kCrashAfterSync = "synced";
inline constexpr std::string_view kCrashAfterRename = "renamed";
inline constexpr std::string_view kCrashBeforeFolderSync = "before-folder-sync";

#ifdef OMBREL_CRASH_POINTS
// Defined by the crash-safety tests: may end the process here. destination and bytes name the
// write under way.
void CrashPoint(std::string_view point, const std::filesystem::path& destination,
                std::string_view bytes);
#endif

}  // namespace ombrel::base

#ifdef OMBREL_CRASH_POINTS
#define OMBREL_CRASH_POINT(point, destination, bytes) \
  ::ombrel::base::CrashPoint(::ombrel::base::point, destination, bytes)
#else
#define OMBREL_CRASH_POINT(point, destination, bytes) static_cast<void>(0)
#endif
