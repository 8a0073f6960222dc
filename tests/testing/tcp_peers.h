// Loopback TCP peers that misbehave in the ways networks do, for tests of clients: one that
// accepts and never says a word (a TLS handshake or a reply that never comes), and one that
// answers every connection with a reset.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrel::testing {

class LoopbackPeer {
 public:
  enum class Behaviour {
    kSilent,  // accepts and keeps the connection open without a word
    kReset,   // accepts, reads what the client sends first, then resets the connection
  };
  explicit LoopbackPeer(Behaviour behaviour);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  void Serve();

  const Behaviour behaviour_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<int> open_;  // silent connections, closed at the end
  std::thread thread_;
};

}  // namespace ombrel::testing
