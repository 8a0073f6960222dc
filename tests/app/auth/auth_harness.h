// The account service against the fake product API: a temporary configuration folder and key
// folder, a fake clock, a recording event emitter and a captured log.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/auth/service.h"
#include "app/event_emitter.h"
#include "base/time/fake_clock.h"
#include "base/errors/log.h"
#include "fake_product_api.h"
#include "platform/shell/fake_shell.h"
#include "testing/test_support.h"

namespace ombrel::app::testing {

class RecordingEventEmitter final : public EventEmitter {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  void Emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lk(mu_);
    events_.push_back({std::string(name), std::string(payload)});
  }
  std::vector<Event> All() {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<std::string> Payloads(std::string_view name) {
    std::vector<std::string> out;
    for (const Event& e : All()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const Event& e : All()) out.push_back(e.name);
    return out;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

// Collects the process log (standard error and standard output lines) while alive.
class LogCapture {
 public:
  LogCapture() {
    auto sink = [this](bool out) {
      return [this, out](std::string_view line) {
        std::lock_guard lk(mu_);
        lines_.emplace_back(line);
        (out ? out_ : log_).emplace_back(line);
      };
    };
    prev_log_ = base::SetLogSink(sink(false));
    prev_out_ = base::SetOutSink(sink(true));
  }
  ~LogCapture() {
    base::SetLogSink(prev_log_);
    base::SetOutSink(prev_out_);
  }
  int Count(std::string_view part) {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }
  // The lines written on standard output, and those of the log on standard error.
  std::vector<std::string> OutLines() {
    std::lock_guard lk(mu_);
    return out_;
  }
  std::vector<std::string> LogLines() {
    std::lock_guard lk(mu_);
    return log_;
  }
  std::string Text() {
    std::lock_guard lk(mu_);
    std::string out;
    for (const auto& l : lines_) out += l;
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_, out_, log_;
  base::LogSink prev_log_, prev_out_;
};

// A loopback port nothing listens on just now.
inline uint16_t FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class AuthHarness : public ::testing::Test {
 protected:
  std::filesystem::path ConfigDir() const { return tmp_.path() / "config"; }
  std::filesystem::path SessionFile() const { return ConfigDir() / "session.json"; }
  std::filesystem::path RevokedFile() const { return ConfigDir() / "session.revoked"; }

  AuthServiceOptions Options() {
    AuthServiceOptions o;
    o.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    o.base_url = api_.Url();
    o.config_dir = ConfigDir();
    o.clock = &clock_;
    o.events = events_;
    o.protector = protector_;
    o.browser = browser_;
    o.dialog = dialog_;
    o.oauth_callback_port = callback_port_;
    return o;
  }

  // A new service (a new process, as far as the account is concerned), started and restored.
  AuthService& Restart(AuthServiceOptions o) {
    service_.reset();
    service_ = NewAuthService(std::move(o));
    service_->startup(shell_.ctx);
    service_->waitForInitialSessionRestore(base::Context::Background());
    return *service_;
  }
  AuthService& Restart() { return Restart(Options()); }

  // Signed in with the fake's account through a remembered e-mail sign-in.
  AuthService& SignedIn() {
    AuthService& s = Restart();
    AuthResult r = s.Login("ada@example.com", "correct horse");
    EXPECT_TRUE(r.Success) << r.Error;
    return s;
  }

  ::ombrel::testing::TempDir tmp_;
  LogCapture log_;
  FakeProductApi api_;
  base::FakeClock clock_;
  std::shared_ptr<RecordingEventEmitter> events_ = std::make_shared<RecordingEventEmitter>();
  std::shared_ptr<platform::DataProtector> protector_ =
      std::make_shared<platform::DataProtector>(tmp_.path() / "protect");
  std::shared_ptr<platform::FakeBrowserOpener> browser_ =
      std::make_shared<platform::FakeBrowserOpener>();
  std::shared_ptr<platform::FakeMessageDialog> dialog_ =
      std::make_shared<platform::FakeMessageDialog>();
  // Tests run side by side: each its own callback port.
  uint16_t callback_port_ = FreeLoopbackPort();
  base::CancelableContext shell_ = base::WithCancel(base::Context::Background());
  std::unique_ptr<AuthService> service_;  // last: gone before everything it uses
};

// Polls (real time, up to 10 s) for work that finishes on another thread.
template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

inline constexpr std::string_view kExpiredNotice =
    R"({"type":"warning","message":"Session expired. Please sign in again."})";

}  // namespace ombrel::app::testing
