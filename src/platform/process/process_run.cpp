#include <optional>

#include "platform/process/process.h"

namespace ombrel::platform {

base::Result<RunResult> Run(const base::Context& ctx, const ProcessSpec& spec,
                            std::chrono::nanoseconds timeout) {
  if (base::Error done = ctx.Err()) return base::Fail(done);
  Process p = TRY(StartProcess(spec));
  std::optional<base::CancelableContext> limited;
  if (timeout != kNoTimeout) limited = base::WithTimeout(ctx, timeout);
  base::Result<ExitStatus> waited = p.Wait(limited ? limited->ctx : ctx);
  if (limited) limited->cancel();

  RunResult r;
  if (waited) {
    r.status = *waited;
  } else if (base::Error done = ctx.Err()) {
    (void)p.KillTree();
    return base::Fail(done);
  } else if (limited && base::Is(waited.error(), base::DeadlineExceeded())) {
    r.timed_out = true;
    r.status = TRY(p.KillTree());
  } else {
    return base::Fail(waited.error());
  }
  r.captured_stdout = p.captured_stdout();
  r.captured_stderr = p.captured_stderr();
  return r;
}

}  // namespace ombrel::platform
