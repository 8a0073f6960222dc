#include "crashlog/crashlog.h"

#include <execinfo.h>
#include <fcntl.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "base/errors/log.h"
#include "base/time/time.h"
#include "base/text/trim.h"
#include "platform/errno_error.h"
#include "platform/folders/folders.h"

namespace ombrel::crashlog {

namespace {

std::shared_mutex g_last_mu;
std::string g_last;  // guarded by g_last_mu
std::mutex g_install_mu;
bool g_installed = false;  // guarded by g_install_mu

// The log's "YYYY/MM/DD HH:MM:SS(.fff)" and the white space after it, compiled once.
size_t TimestampPrefixLength(std::string_view line) {
  static pcre2_code* re = [] {
    int err = 0;
    PCRE2_SIZE off = 0;
    const char* pattern = R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)?\s+)";
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &err,
                         &off, nullptr);
  }();
  if (!re) return 0;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, md,
                       nullptr);
  size_t n = 0;
  if (rc > 0) n = pcre2_get_ovector_pointer(md)[1];
  pcre2_match_data_free(md);
  return n;
}

std::string CurrentStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names[i] : "?";
    out += '\n';
  }
  std::free(names);
  return out;
}

}  // namespace

void updateLastMessage(std::string_view written) {
  std::string_view text = base::TrimASCIISpace(written);
  if (text.empty()) return;
  if (auto nl = text.rfind('\n'); nl != std::string_view::npos) text = text.substr(nl + 1);
  text = base::TrimASCIISpace(text);
  text.remove_prefix(TimestampPrefixLength(text));
  if (text.empty()) return;
  std::unique_lock lk(g_last_mu);
  g_last.assign(text);
}

std::string LastMessage() {
  std::shared_lock lk(g_last_mu);
  return g_last;
}

void InstallLogger() {
  std::lock_guard lk(g_install_mu);
  if (g_installed) return;
  g_installed = true;
  base::SetLogObserver([](std::string_view line) { updateLastMessage(line); });
}

std::string ReportText(const CrashReport& r) {
  std::string last(base::TrimASCIISpace(r.last_log));
  return "=== Ombrel Crash ===\n"
         "timestamp: " + base::FormatRFC3339Nano(base::Time::FromTimePoint(r.time).Local()) + "\n"
         "operation: " + r.operation + "\n"
         "panic_type: " + r.fault_type + "\n"
         "panic: " + r.fault + "\n"
         "last_log: " + (last.empty() ? std::string("unknown") : last) + "\n"
         "os: linux\n"
         "arch: amd64\n"
         "runtime: g++ " __VERSION__ "\n"
         "\n"
         "stack:\n" +
         std::string(base::TrimASCIISpace(r.stack)) + "\n";
}

base::Result<std::filesystem::path> WriteReport(CrashReport report,
                                                const std::filesystem::path& config_dir) {
  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);
  if (ec) return base::Fail(base::Error::Format("create crash dir: {}", ec.message()));
  std::filesystem::path path = config_dir / "crash.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::Wrap(platform::ErrnoError("open", errno), "open crash log"));
  if (report.time == std::chrono::system_clock::time_point{}) {
    report.time = std::chrono::system_clock::now();
  }
  if (base::TrimASCIISpace(report.operation).empty()) report.operation = "voice-engine-start";
  if (base::TrimASCIISpace(report.last_log).empty()) report.last_log = LastMessage();
  if (report.stack.empty()) report.stack = CurrentStack();
  std::string text = ReportText(report);
  // One write call per report, so reports of two threads never interleave.
  ssize_t n = ::write(fd, text.data(), text.size());
  base::Error err;
  if (n != static_cast<ssize_t>(text.size())) {
    err = base::Wrap(platform::ErrnoError("write", n < 0 ? errno : EIO), "write crash log");
  } else if (::fsync(fd) != 0) {
    err = base::Wrap(platform::ErrnoError("fsync", errno), "sync crash log");
  }
  ::close(fd);
  if (err) return base::Fail(err);
  return path;
}

base::Result<std::filesystem::path> WriteReport(CrashReport report) {
  return WriteReport(std::move(report), platform::ConfigDir());
}

}  // namespace ombrel::crashlog
