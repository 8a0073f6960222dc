#include "base/errors/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

#include "base/time/clock.h"

namespace ombrel::base {
namespace {

// One stream's lock, test sink and file descriptor.
struct Stream {
  explicit Stream(int f) : fd(f) {}
  std::mutex mu;
  LogSink sink;           // guarded by mu
  std::string last_line;  // guarded by mu; kept for the log stream only
  LogObserver observer;   // guarded by mu
  const int fd;

  // Called with mu held.
  void WriteLocked(std::string_view line) {
    if (sink) {
      sink(line);
      return;
    }
    // One write call per line where the kernel allows, so lines from several processes sharing
    // the stream do not interleave either.
    while (!line.empty()) {
      ssize_t n = ::write(fd, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to report a failing log
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
  }
};

// Never destroyed: threads may still log while the process exits.
Stream& ErrStream() {
  static Stream* s = new Stream(STDERR_FILENO);
  return *s;
}
Stream& OutStream() {
  static Stream* s = new Stream(STDOUT_FILENO);
  return *s;
}

std::atomic<Clock*> g_clock{nullptr};

std::string Line(std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

std::string DatePrefix() {
  Clock* c = g_clock.load();
  WallTime now = (c ? *c : SystemClock()).WallNow();
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(now));
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

void Log(std::string_view text) {
  std::string body = Line(text);
  std::string line = DatePrefix() + body;
  Stream& s = ErrStream();
  std::lock_guard lk(s.mu);
  body.pop_back();
  s.last_line = std::move(body);
  s.WriteLocked(line);
  if (s.observer) s.observer(line);
}

void Out(std::string_view text) {
  std::string line = Line(text);
  Stream& s = OutStream();
  std::lock_guard lk(s.mu);
  s.WriteLocked(line);
}

std::string LastLogLine() {
  Stream& s = ErrStream();
  std::lock_guard lk(s.mu);
  return s.last_line;
}

LogObserver SetLogObserver(LogObserver observer) {
  std::lock_guard lk(ErrStream().mu);
  std::swap(ErrStream().observer, observer);
  return observer;
}

LogSink SetLogSink(LogSink sink) {
  std::lock_guard lk(ErrStream().mu);
  std::swap(ErrStream().sink, sink);
  return sink;
}

LogSink SetOutSink(LogSink sink) {
  std::lock_guard lk(OutStream().mu);
  std::swap(OutStream().sink, sink);
  return sink;
}

Clock* SetLogClock(Clock* clock) { return g_clock.exchange(clock); }

}  // namespace ombrel::base
