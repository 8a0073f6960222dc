// Closing the application before its files change and starting it again afterwards. The
// application listens on a socket in the user's runtime folder named after its path
// (shutdown_socket.h); the updater connects, checks that the listener is that application, and
// asks it to quit. Without a listener the
// application gets SIGTERM; whatever is left after 20 s gets SIGKILL and must be gone within
// 5 s. The restart runs the application unattended, optionally with the start-up health request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/proc/process_scope.h"
#include "platform/unique_fd.h"

namespace ombrel::update {

std::string applicationShutdownEventName(std::string_view app_path);

class ApplicationShutdownListener;

// The application's side: on_request runs (on the listener's thread) for each request from a
// process of the same user or root, until the listener is dropped.
base::Result<std::unique_ptr<ApplicationShutdownListener>> StartApplicationShutdownListener(
    std::string_view app_path, std::function<void()> on_request);

class ApplicationShutdownListener {
 public:
  ~ApplicationShutdownListener();
  ApplicationShutdownListener(const ApplicationShutdownListener&) = delete;
  ApplicationShutdownListener& operator=(const ApplicationShutdownListener&) = delete;

 private:
  friend base::Result<std::unique_ptr<ApplicationShutdownListener>> StartApplicationShutdownListener(
      std::string_view app_path, std::function<void()> on_request);
  struct Impl;
  explicit ApplicationShutdownListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct applicationProcess {
  uint32_t pid = 0;
  platform::UniqueFd handle;  // pidfd
};

bool isOmbrelApplicationExecutable(std::string_view name);
// Every process other than this one whose executable is the application at app_path and that
// runs in scope: as the application's user, in its session. An elevated updater passes the
// scope of the user it works for, never its own.
base::Result<std::vector<applicationProcess>> matchingApplicationProcesses(std::string_view app_path,
                                                                         const platform::ProcessScope& scope);

struct ApplyRuntimeTimings {
  std::chrono::nanoseconds parent_wait = std::chrono::seconds(20);
  std::chrono::nanoseconds normal_shutdown = std::chrono::seconds(20);
  std::chrono::nanoseconds after_termination = std::chrono::seconds(5);
  std::chrono::nanoseconds poll = std::chrono::milliseconds(250);
  std::chrono::nanoseconds health = std::chrono::seconds(45);
  std::chrono::nanoseconds failed_health_stop = std::chrono::seconds(5);
};

class ApplyRuntime {
 public:
  // The copies stopped are those in scope: by default this process's own user and session. An
  // elevated program that works for a user passes that user's environment too: the copy's
  // listener is in the user's runtime folder, not in its own.
  explicit ApplyRuntime(ApplyRuntimeTimings timings = {}, platform::ProcessScope scope = platform::OwnProcessScope(),
                        std::optional<std::vector<std::string>> user_environment = std::nullopt)
      : t_(timings), scope_(std::move(scope)), user_env_(std::move(user_environment)) {}

  base::Error WaitForAppExit(const base::Context& ctx, const std::string& app_path, int64_t parent_pid) const;
  base::Error RestartApp(const base::Context& ctx, const std::string& app_path) const;
  base::Error RestartAppAndWaitForHealth(const base::Context& ctx, const std::string& app_path,
                                         const std::string& marker_path, const std::string& version) const;

  base::Error waitForNonApplicationParent(const base::Context& ctx, const std::string& app_path,
                                          int64_t parent_pid) const;
  // Through the listener, else SIGTERM to the application's processes.
  base::Error requestApplicationShutdown(const std::string& app_path) const;

 private:
  base::Error waitForPoll(const base::Context& ctx) const;
  ApplyRuntimeTimings t_;
  platform::ProcessScope scope_;
  std::optional<std::vector<std::string>> user_env_;
};

// A copy of the application at app_path that some user runs: its process, its user (the
// effective uid) and the environment it started with. Every such copy but this process; one
// whose environment cannot be read (another user's, to a caller that is not root) is left out.
struct ApplicationCopy {
  int64_t pid = 0;
  uid_t uid = 0;
  std::vector<std::string> environment;
};
std::vector<ApplicationCopy> runningApplicationCopies(const std::string& app_path);

// Closes every copy of the application at app_path, whoever runs it (an elevated package
// change replaces the program for all its users): each user's copies are asked through their
// own listener, then ended, as WaitForAppExit does for one scope.
base::Error stopEveryApplicationCopy(const base::Context& ctx, const std::string& app_path,
                                     ApplyRuntimeTimings timings = {});

}  // namespace ombrel::update
