// One open streaming session: its socket, the requests admitted on it and the signal that it
// closed. Shared by the commands using it and its three background tasks; its locks and maps are
// its own, worked through the operations below.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/error.h"
#include "base/time/time.h"
#include "engine/gateway/gateway_error.h"
#include "engine/gateway/streaming/streaming_event.h"
#include "engine/gateway/streaming/streaming_socket.h"

namespace ombrel::gateway {

inline constexpr size_t kStreamingQueueSlots = 256;

// One admitted request's queue; only its connection reads or writes it, under its lock.
struct streamPending {
  std::deque<StreamEvent> events;  // at most kStreamingQueueSlots
  int64_t seq = 0;
  bool accepted = false;
  std::optional<GatewayError> failure;
};

class streamConnection {
 public:
  streamConnection(std::unique_ptr<StreamingSocket> socket, std::string token,
                   std::string session)
      : socket_(std::move(socket)), token_(std::move(token)), session_(std::move(session)) {}
  ~streamConnection();
  streamConnection(const streamConnection&) = delete;
  streamConnection& operator=(const streamConnection&) = delete;

  StreamingSocket& socket() { return *socket_; }
  const std::string& token() const { return token_; }
  const std::string& session() const { return session_; }

  // Exactly once: marks the connection done, wakes every waiter and closes the socket.
  void close();
  bool closed() const { return done_flag_.load(); }
  // Sends one text message under the write lock; a failure closes the connection.
  base::Error writeEncoded(const std::string& bytes, std::chrono::nanoseconds deadline);
  // The pending record's recorded failure, else the interruption error.
  base::Error interruptedError(const streamPending& p);

  // Wakes every waiter to look at its condition again (a timer fired, a context ended).
  void wake();
  // Waits until the connection closes or `fired` is set; true when it closed.
  bool waitClosedOr(const std::atomic<bool>& fired);

  // Runs `body` as one of the connection's background tasks.
  void startTask(std::function<void()> body);
  // True once every started task returned; then joinTasks does not block.
  bool tasksFinished() const;
  void joinTasks();

  enum class admission { admitted, refused, spent };
  // Admits request `id` unless it was seen or `concurrent` requests are pending (refused), or the
  // connection saw `lifetime` requests or is retiring (spent). On admission `*out` is its queue.
  admission admit(const std::string& id, size_t concurrent, size_t lifetime,
                  std::shared_ptr<streamPending>* out);
  // Stops admissions; the connection closes when its last pending request ends (now if idle).
  void retire();
  // Ends request `id`'s admission of `p`; closes a retiring connection left idle. True when the
  // request failed as unauthorized.
  bool leave(const std::string& id, const std::shared_ptr<streamPending>& p);

  // Queues an event read for its request. False for an event that breaks the session's order
  // (the reader then ends); true for one queued or a harmless repeat. `now` dates a clarification.
  bool deliver(StreamEvent e, base::Time now);

  enum class waited { event, woken, closed };
  // Waits for `p`'s next event, for `woken`, or for the close; an event is moved to `*out`.
  // `woken` wins over a queued event, a queued event over the close.
  waited next(streamPending& p, const std::atomic<bool>& woken, StreamEvent* out);

 private:
  const std::unique_ptr<StreamingSocket> socket_;
  const std::string token_;
  const std::string session_;

  std::mutex mu_;
  std::condition_variable cv_;  // under mu_: events queued, connection closed, waiter woken
  std::map<std::string, std::shared_ptr<streamPending>> pending_;
  std::map<std::string, int64_t> seen_;
  bool done_ = false;  // under mu_
  // Set once the connection stops taking new requests (it reached its lifetime limit); it
  // closes when its last pending request ends.
  bool retiring_ = false;  // under mu_

  std::mutex writeMu_;
  std::atomic<bool> done_flag_{false};

  // The reader, the feature-expiry watcher and the heartbeat; started by the session, joined by
  // it (or here, at the end).
  std::vector<std::thread> tasks_;
  std::atomic<int> tasks_finished_{0};
};

}  // namespace ombrel::gateway
