// Running the staged installer silently ("/S") in a job: it starts suspended inside the job,
// is resumed, and the run ends only when the installer and every process it started have
// ended. On any failure, cancellation or time-out what is left of the tree is killed, and
// closing the job kills whatever a failed teardown missed. Every operation on processes goes
// through installerJobAPI so the run's rules can be tested on a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::update {

using installerHandle = uintptr_t;

struct installerProcessHandles {
  installerHandle process = 0;
  installerHandle thread = 0;
};

// The exit code reported for a process that has not exited yet.
inline constexpr uint32_t kInstallerStillActive = 259;

class installerJobAPI {
 public:
  virtual ~installerJobAPI() = default;
  virtual base::Result<uint32_t> activeProcessCount(installerHandle job) = 0;
  virtual base::Error assignProcess(installerHandle job, installerHandle process) = 0;
  virtual base::Error closeHandle(installerHandle handle) = 0;
  virtual base::Error configureKillOnClose(installerHandle job) = 0;
  virtual base::Result<installerHandle> createJob() = 0;
  virtual base::Result<installerProcessHandles> createSuspendedProcess(
      const std::string& program, const std::string& working_dir, const std::vector<std::string>& args) = 0;
  virtual base::Result<uint32_t> processExitCode(installerHandle process) = 0;
  virtual base::Error resumeThread(installerHandle thread) = 0;
  virtual base::Error terminateJob(installerHandle job, uint32_t exit_code) = 0;
  virtual base::Error terminateProcess(installerHandle process, uint32_t exit_code) = 0;
  // true when the process has exited within the timeout.
  virtual base::Result<bool> waitProcess(installerHandle process, std::chrono::nanoseconds timeout) = 0;
};

// The job on this machine: a forked holder process that is a child subreaper, so every
// process of the installer's tree stays its descendant however it forks or detaches; the
// installer is its child, started only when resumed, with the death signal bound to the
// holder. Closing the job (or the end of the process that holds it) makes the holder kill
// the whole tree and exit.
std::unique_ptr<installerJobAPI> NewLinuxInstallerJobAPI();

// A wait's timeout in whole milliseconds: a fraction counts as a full millisecond, zero or
// negative is 0, and the result never reaches 0xFFFFFFFF (an endless wait).
uint32_t installerWaitMilliseconds(std::chrono::nanoseconds timeout);

base::Error runInstallerInKillOnCloseJob(const base::Context& ctx, const std::string& installer_path,
                                         const std::string& working_dir, installerJobAPI& api,
                                         std::chrono::nanoseconds run_timeout,
                                         std::chrono::nanoseconds cleanup_timeout,
                                         std::chrono::nanoseconds poll_interval);

// The worker's run: the installer's own folder, 30 minutes, 5 s of clean-up, 250 ms polls.
base::Error runInstallerDirect(const base::Context& ctx, const std::string& installer_path);

base::Error waitForInstallerProcessExit(const base::Context& ctx, installerJobAPI& api,
                                        installerHandle process, std::chrono::nanoseconds poll_interval);
base::Error waitForInstallerJobEmpty(const base::Context& ctx, installerJobAPI& api, installerHandle job,
                                     std::chrono::nanoseconds poll_interval);

}  // namespace ombrel::update
