#include "app/update/interactive_outcome.h"

#include <sys/stat.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "base/files/read_file.h"
#include "base/formats/bounded_json.h"
#include "base/time/time.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kNoteLimit = 4096;
constexpr uint64_t kLogLimit = 1u << 20;
constexpr std::string_view kPkexecNotice = "This incident has been reported.";

}  // namespace

base::Error notePendingInteractiveUpdate(const fs::path& cache_dir, std::string_view version) {
  const std::string bytes = nlohmann::json{{"version", std::string(version)}}.dump();
  return base::Wrap(base::WriteFileAtomicOwnerOnly(cache_dir / kPendingUpdateName, bytes), "note pending update");
}

void dropPendingInteractiveUpdate(const fs::path& cache_dir) {
  std::error_code ec;
  fs::remove(cache_dir / kPendingUpdateName, ec);
}

std::string lastInstallerWords(const fs::path& cache_dir) {
  // A log larger than the limit keeps its first part; the installer's last words are short.
  std::string text;
  (void)base::ReadUserFileChunks(cache_dir / kInstallerLogName, kLogLimit, [&](std::string_view chunk) {
    text.append(chunk);
    return base::Error();
  });
  size_t end = text.size();
  while (end > 0) {
    const size_t start = text.rfind('\n', end - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    const std::string_view line = base::TrimASCIISpace(std::string_view(text).substr(from, end - from));
    // pkexec follows a refusal's reason with a fixed notice, which says nothing of why.
    if (!line.empty() && line != kPkexecNotice) return std::string(line.substr(0, 400));
    if (start == std::string::npos) break;
    end = start;
  }
  return "";
}

namespace {

// When the update ran: the last change of its note (written as the installer started) or of the
// installer's log (its standard error, written until it ended), not the time it is read.
std::chrono::system_clock::time_point UpdateTime(const fs::path& cache_dir) {
  std::optional<std::chrono::system_clock::time_point> latest;
  for (const std::string_view name : {kPendingUpdateName, kInstallerLogName}) {
    struct stat st {};
    if (::lstat((cache_dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto at = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (!latest || at > *latest) latest = at;
  }
  return latest.value_or(std::chrono::system_clock::now());
}

}  // namespace

std::optional<InteractiveOutcome> consumeInteractiveOutcome(const fs::path& cache_dir, std::string_view running) {
  auto bytes = base::ReadUserFile(cache_dir / kPendingUpdateName, kNoteLimit);
  if (!bytes) return std::nullopt;
  const auto updated = UpdateTime(cache_dir);
  dropPendingInteractiveUpdate(cache_dir);
  const auto doc = base::ParseJson(*bytes);
  std::string version;
  if (doc.is_object() && doc.contains("version") && doc["version"].is_string()) version = doc["version"];
  InteractiveOutcome out;
  out.marker.version = version.empty() ? std::string(running) : version;
  out.marker.completedAt = base::FormatRFC3339Nano(base::Time::FromTimePoint(updated));
  if (!version.empty() && base::ToLowerSimple(base::TrimmedUnicode(version)) ==
                              base::ToLowerSimple(base::TrimmedUnicode(running))) {
    out.marker.status = "success";
    return out;
  }
  // The installer changed nothing, or put the installed release back: this copy runs.
  out.marker.status = "failed";
  out.marker.errorCode = "installer_failed";
  out.marker.outcome = "restored";
  out.reason = lastInstallerWords(cache_dir);
  if (out.reason.empty()) out.reason = "the installer ended without installing Ombrel " + out.marker.version;
  return out;
}

}  // namespace ombrel::app
