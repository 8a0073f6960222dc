#include "update/installer/installer_job.h"

#include <filesystem>

namespace ombrel::update {
namespace {

using base::Error;
using std::chrono::nanoseconds;

constexpr nanoseconds kRunTimeout = std::chrono::minutes(30);
constexpr nanoseconds kCleanupTimeout = std::chrono::seconds(5);
constexpr nanoseconds kPollInterval = std::chrono::milliseconds(250);

Error Label(std::string_view label, Error err) { return base::Wrap(std::move(err), label); }

// One run's handles; each close goes through its flag so a failed close is tried again by the
// final clean-up and a successful one never twice.
struct RunState {
  installerJobAPI& api;
  installerHandle job = 0;
  installerProcessHandles handles;
  bool process_open = false;
  bool thread_open = false;
  nanoseconds cleanup_timeout;
  nanoseconds poll_interval;

  Error CloseThread(std::string_view label) {
    if (!thread_open) return Error();
    Error err = api.closeHandle(handles.thread);
    if (!err) thread_open = false;
    return Label(label, std::move(err));
  }
  Error CloseProcess(std::string_view label) {
    if (!process_open) return Error();
    Error err = api.closeHandle(handles.process);
    if (!err) process_open = false;
    return Label(label, std::move(err));
  }

  Error TerminateAssigned() {
    Error terminated = Label("terminate silent Ombrel installer job", api.terminateJob(job, 1));
    auto cleanup = base::WithTimeout(base::Context::Background(), cleanup_timeout);
    Error waited, closed;
    if (process_open) {
      waited = Label("wait for terminated silent Ombrel installer process",
                     waitForInstallerProcessExit(cleanup.ctx, api, handles.process, poll_interval));
      closed = CloseProcess("close terminated silent Ombrel installer process");
    }
    Error emptied = Label("wait for terminated silent Ombrel installer job",
                          waitForInstallerJobEmpty(cleanup.ctx, api, job, poll_interval));
    cleanup.cancel();
    return base::Join(std::move(terminated), std::move(waited), std::move(closed), std::move(emptied));
  }

  Error TerminateUnassigned() {
    Error terminated =
        Label("terminate unassigned suspended Ombrel installer", api.terminateProcess(handles.process, 1));
    auto cleanup = base::WithTimeout(base::Context::Background(), cleanup_timeout);
    Error waited = Label("wait for unassigned suspended Ombrel installer",
                         waitForInstallerProcessExit(cleanup.ctx, api, handles.process, poll_interval));
    cleanup.cancel();
    return base::Join(std::move(terminated), std::move(waited));
  }
};

Error RunAfterCreate(const base::Context& run, RunState& s, const std::string& installer_path,
                     const std::string& working_dir) {
  installerJobAPI& api = s.api;
  if (Error e = api.configureKillOnClose(s.job)) return base::Wrap(e, "configure silent Ombrel installer job");
  if (run.IsDone()) return run.Err();
  auto created = api.createSuspendedProcess(installer_path, working_dir, {"/S"});
  if (!created) return base::Wrap(created.error(), "create suspended silent Ombrel installer");
  s.handles = *created;
  s.process_open = s.thread_open = true;

  if (Error e = api.assignProcess(s.job, s.handles.process)) {
    return base::Join(base::Wrap(e, "assign silent Ombrel installer to job"), s.TerminateUnassigned());
  }
  if (run.IsDone()) {
    Error ctx_err = run.Err();
    Error closed = s.CloseThread("close silent Ombrel installer thread");
    return base::Join(std::move(ctx_err), std::move(closed), s.TerminateAssigned());
  }
  if (Error e = api.resumeThread(s.handles.thread)) {
    Error closed = s.CloseThread("close silent Ombrel installer thread");
    return base::Join(base::Wrap(e, "resume silent Ombrel installer"), std::move(closed), s.TerminateAssigned());
  }
  if (Error e = s.CloseThread("close silent Ombrel installer thread")) {
    return base::Join(std::move(e), s.TerminateAssigned());
  }
  if (Error e = waitForInstallerProcessExit(run, api, s.handles.process, s.poll_interval)) {
    return base::Join(base::Wrap(e, "wait for silent Ombrel installer process"), s.TerminateAssigned());
  }
  auto code = api.processExitCode(s.handles.process);
  if (!code) {
    Error closed = s.CloseProcess("close silent Ombrel installer process");
    return base::Join(base::Wrap(code.error(), "read silent Ombrel installer exit code"), std::move(closed),
                      s.TerminateAssigned());
  }
  if (*code == kInstallerStillActive) {
    Error closed = s.CloseProcess("close silent Ombrel installer process");
    return base::Join(Error::New("silent Ombrel installer remained active after its process wait completed"),
                      std::move(closed), s.TerminateAssigned());
  }
  if (Error e = s.CloseProcess("close silent Ombrel installer process")) {
    return base::Join(std::move(e), s.TerminateAssigned());
  }
  if (*code != 0) {
    // The teardown kills whatever the failed installer left running.
    return base::Join(Error::Format("silent Ombrel installer exited with code {}", *code), s.TerminateAssigned());
  }
  if (Error e = waitForInstallerJobEmpty(run, api, s.job, s.poll_interval)) {
    return base::Join(base::Wrap(e, "wait for silent Ombrel installer process tree"), s.TerminateAssigned());
  }
  return Error();
}

}  // namespace

uint32_t installerWaitMilliseconds(nanoseconds timeout) {
  if (timeout <= nanoseconds::zero()) return 0;
  constexpr int64_t kMaxMs = 0xFFFFFFFE;
  const int64_t ns = timeout.count();
  const int64_t ms = ns / 1000000 + (ns % 1000000 != 0 ? 1 : 0);
  return static_cast<uint32_t>(ms > kMaxMs ? kMaxMs : ms);
}

Error waitForInstallerProcessExit(const base::Context& ctx, installerJobAPI& api, installerHandle process,
                                  nanoseconds poll_interval) {
  for (;;) {
    if (ctx.IsDone()) return ctx.Err();
    nanoseconds slice = poll_interval;
    if (auto deadline = ctx.Deadline()) {
      const nanoseconds left = *deadline - base::Context::TimePoint::clock::now();
      if (left < nanoseconds(1)) return base::DeadlineExceeded();
      slice = std::min(slice, left);
    }
    auto signalled = api.waitProcess(process, slice);
    if (!signalled) return base::Wrap(signalled.error(), "wait for installer process");
    if (*signalled) return Error();
  }
}

Error waitForInstallerJobEmpty(const base::Context& ctx, installerJobAPI& api, installerHandle job,
                               nanoseconds poll_interval) {
  for (;;) {
    if (ctx.IsDone()) return ctx.Err();
    auto count = api.activeProcessCount(job);
    if (!count) return base::Wrap(count.error(), "query active installer processes");
    if (*count == 0) return Error();
    if (ctx.WaitFor(poll_interval)) return ctx.Err();
  }
}

Error runInstallerInKillOnCloseJob(const base::Context& ctx, const std::string& installer_path,
                                   const std::string& working_dir, installerJobAPI& api, nanoseconds run_timeout,
                                   nanoseconds cleanup_timeout, nanoseconds poll_interval) {
  if (run_timeout < nanoseconds(1)) return Error::New("installer run timeout must be positive");
  if (cleanup_timeout < nanoseconds(1)) return Error::New("installer cleanup timeout must be positive");
  if (poll_interval <= nanoseconds::zero()) return Error::New("installer poll interval must be positive");

  auto run = base::WithTimeout(ctx, run_timeout);
  base::ScopedCancel cancel_run(run.cancel);
  if (run.ctx.IsDone()) return run.ctx.Err();

  auto job = api.createJob();
  if (!job) return base::Wrap(job.error(), "create silent Ombrel installer job");
  RunState s{api, *job, {}, false, false, cleanup_timeout, poll_interval};
  Error result = RunAfterCreate(run.ctx, s, installer_path, working_dir);
  // Thread, process, then the job: closing the job is the last defence, it kills the rest.
  Error thread_closed = s.CloseThread("close silent Ombrel installer thread");
  Error process_closed = s.CloseProcess("close silent Ombrel installer process");
  Error job_closed = Label("close silent Ombrel installer job", api.closeHandle(s.job));
  return base::Join(std::move(result), std::move(thread_closed), std::move(process_closed), std::move(job_closed));
}

Error runInstallerDirect(const base::Context& ctx, const std::string& installer_path) {
  auto api = NewLinuxInstallerJobAPI();
  const std::string dir = std::filesystem::path(installer_path).parent_path().string();
  return base::Wrap(runInstallerInKillOnCloseJob(ctx, installer_path, dir, *api, kRunTimeout, kCleanupTimeout,
                                                 kPollInterval),
                    "run silent Ombrel installer");
}

}  // namespace ombrel::update
