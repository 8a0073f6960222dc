// The PulseAudio connection shared by a context and the streams it opened: one threaded main
// loop and one server context. Private to the PulseAudio back-end.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "platform/audio/audio_context.h"

namespace ombrel::platform::pulse {

class Connection {
 public:
  // Connects to the server the environment names (or the user's default), without starting
  // one; fails when it is not ready within the timeout.
  static base::Result<std::shared_ptr<Connection>> Connect(std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return ctx_; }
  bool InLoopThread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }

  // The rest needs the loop locked.

  // "pulseaudio: what: <the context's last error>".
  base::Error Fail(std::string_view what) const;
  // An error unless the connection is (still) ready.
  base::Error CheckReady() const;
  // Waits until the operation has completed (or was cancelled) and releases it; true when it
  // completed.
  bool Await(pa_operation* op) const;

 private:
  Connection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

// Holds the main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A callback for the library that wakes whoever waits on the main loop.
void SignalLoop(pa_threaded_mainloop* loop);

// Opens a stream on the connection (in pulse_stream.cpp); the stream keeps the connection.
base::Result<std::unique_ptr<AudioStream>> OpenStream(std::shared_ptr<Connection> conn,
                                                      AudioStreamConfig config);

}  // namespace ombrel::platform::pulse
