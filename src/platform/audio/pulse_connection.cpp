#include "platform/audio/pulse_connection.h"

#include <fmt/format.h>

namespace ombrel::platform::pulse {
namespace {

void OnContextState(pa_context*, void* loop) {
  SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
}

struct ConnectTimeout {
  pa_threaded_mainloop* loop;
  bool expired = false;
};

void OnConnectTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* t = static_cast<ConnectTimeout*>(data);
  t->expired = true;
  SignalLoop(t->loop);
}

void OnOperationState(pa_operation*, void* loop) {
  SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
}

}  // namespace

void SignalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

base::Result<std::shared_ptr<Connection>> Connection::Connect(std::chrono::milliseconds timeout) {
  std::shared_ptr<Connection> c(new Connection());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return base::Failf("pulseaudio: cannot create the main loop");
  c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Ombrel");
  if (!c->ctx_) return base::Failf("pulseaudio: cannot create a context");
  pa_context_set_state_callback(c->ctx_, OnContextState, c->loop_);
  if (pa_threaded_mainloop_start(c->loop_) < 0) {
    return base::Failf("pulseaudio: cannot start the main loop");
  }

  LoopLock lock(c->loop_);
  if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return base::Fail(c->Fail("connect"));
  }
  ConnectTimeout t{c->loop_, false};
  pa_time_event* timer = pa_context_rttime_new(
      c->ctx_, pa_rtclock_now() + std::chrono::microseconds(timeout).count(), OnConnectTimeout, &t);
  pa_context_state_t state;
  while ((state = pa_context_get_state(c->ctx_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) &&
         !t.expired) {
    pa_threaded_mainloop_wait(c->loop_);
  }
  if (timer) pa_threaded_mainloop_get_api(c->loop_)->time_free(timer);
  if (state == PA_CONTEXT_READY) return c;
  if (t.expired) return base::Failf("pulseaudio: connect: no answer within {} ms", timeout.count());
  return base::Fail(c->Fail("connect"));
}

Connection::~Connection() {
  // Stopping the loop first means nothing else runs while the context is taken down.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (ctx_) {
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

base::Error Connection::Fail(std::string_view what) const {
  return base::Error::Format("pulseaudio: {}: {}", what, pa_strerror(pa_context_errno(ctx_)));
}

base::Error Connection::CheckReady() const {
  if (pa_context_get_state(ctx_) == PA_CONTEXT_READY) return {};
  return Fail("connection lost");
}

bool Connection::Await(pa_operation* op) const {
  pa_operation_set_state_callback(op, OnOperationState, loop_);
  pa_operation_state_t state;
  while ((state = pa_operation_get_state(op)) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(loop_);
  }
  pa_operation_set_state_callback(op, nullptr, nullptr);
  pa_operation_unref(op);
  return state == PA_OPERATION_DONE;
}

}  // namespace ombrel::platform::pulse
