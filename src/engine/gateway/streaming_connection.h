// One open streaming session: its socket, the requests admitted on it and the signal that it
// closed. Shared by the commands using it and its three background tasks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/error.h"
#include "engine/gateway/gateway_error.h"
#include "engine/gateway/streaming_event.h"
#include "engine/gateway/streaming_socket.h"

namespace ombrel::gateway {

inline constexpr size_t kStreamingQueueSlots = 256;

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
      : socket(std::move(socket)), token(std::move(token)), session(std::move(session)) {}
  ~streamConnection();

  // Exactly once: marks the connection done, wakes every waiter and closes the socket.
  void close();
  bool closed() const { return done_flag.load(); }
  // Sends one text message under writeMu; a failure closes the connection.
  base::Error writeEncoded(const std::string& bytes, std::chrono::nanoseconds deadline);
  // The pending record's recorded failure, else the interruption error. Takes `mu`.
  base::Error interruptedError(const streamPending& p);

  const std::unique_ptr<StreamingSocket> socket;
  const std::string token;
  const std::string session;

  std::mutex mu;
  std::condition_variable cv;  // under mu: events queued, connection closed, waiter woken
  std::map<std::string, std::shared_ptr<streamPending>> pending;
  std::map<std::string, int64_t> seen;
  bool done = false;  // under mu
  // Set once the connection stops taking new requests (it reached its lifetime limit); it
  // closes when its last pending request ends.
  bool retiring = false;  // under mu

  std::mutex writeMu;
  std::atomic<bool> done_flag{false};

  // The reader, the feature-expiry watcher and the heartbeat; joined by the client.
  std::vector<std::thread> tasks;
  std::atomic<int> tasks_finished{0};
};

}  // namespace ombrel::gateway
