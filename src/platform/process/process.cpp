#include "platform/process/process.h"

#include <sys/eventfd.h>

#include <cstring>
#include <string>

#include "platform/errno_error.h"
#include "platform/process/process_state.h"

namespace ombrel::platform {

std::string ToString(const ExitStatus& s) {
  if (s.exited()) return fmt::format("exit code {}", s.exit_code);
  const char* name = sigabbrev_np(s.signal);
  return name ? fmt::format("signal {}", name) : fmt::format("signal {}", s.signal);
}

Process::Process() = default;
Process::Process(std::unique_ptr<detail::ProcessState> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    Process old(std::move(*this));
    state_ = std::move(o.state_);
  }
  return *this;
}

Process::~Process() {
  if (state_ && !state_->status && !state_->reaped_elsewhere) (void)state_->KillGroup({});
}

pid_t Process::pid() const { return state_ ? state_->pid : -1; }

std::optional<ExitStatus> Process::status() const {
  return state_ ? state_->status : std::nullopt;
}

base::Result<ExitStatus> Process::Wait(const base::Context& ctx) {
  if (!state_) return base::Failf("wait: no process");
  if (state_->status) return *state_->status;
  // Shared with the callback, which may still run after RemoveOnDone returns.
  auto wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake->valid()) return base::Fail(ErrnoError("wait: eventfd", errno));
  const uint64_t id = ctx.OnDone([wake] {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake->get(), &one, sizeof one);
  });
  base::Result<bool> exited = state_->Pump(wake->get(), std::nullopt);
  ctx.RemoveOnDone(id);
  if (!TRY(std::move(exited))) return base::Fail(ctx.Err());
  return state_->Reap();
}

base::Result<ExitStatus> Process::WaitFor(std::chrono::nanoseconds timeout) {
  if (!state_) return base::Failf("wait: no process");
  if (state_->status) return *state_->status;
  std::optional<detail::ProcessState::TimePoint> deadline;
  auto now = std::chrono::steady_clock::now();
  if (timeout < detail::ProcessState::TimePoint::max() - now) {
    deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  }
  if (!TRY(state_->Pump(-1, deadline))) return base::Fail(base::DeadlineExceeded());
  return state_->Reap();
}

base::Result<ExitStatus> Process::Kill() {
  if (!state_) return base::Failf("kill: no process");
  return state_->KillGroup({});
}

base::Result<ExitStatus> Process::KillTree() {
  if (!state_) return base::Failf("kill: no process");
  return state_->KillGroup(state_->kill_grace);
}

const CapturedOutput& Process::captured_stdout() const {
  static const CapturedOutput kEmpty;
  return state_ ? state_->out : kEmpty;
}

const CapturedOutput& Process::captured_stderr() const {
  static const CapturedOutput kEmpty;
  return state_ ? state_->err : kEmpty;
}

}  // namespace ombrel::platform
