#include "engine/gateway/streaming/streaming_connection.h"

#include "base/errors/barrier.h"
#include "engine/gateway/streaming/streaming_status.h"

namespace ombrel::gateway {

streamConnection::~streamConnection() {
  close();
  joinTasks();
}

void streamConnection::close() {
  if (done_flag_.exchange(true)) return;
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  socket_->Close();
}

base::Error streamConnection::writeEncoded(const std::string& bytes,
                                           std::chrono::nanoseconds deadline) {
  base::Error err;
  {
    std::lock_guard lock(writeMu_);
    if (closed()) return errStreamingInterrupted();
    err = socket_->WriteText(bytes, deadline);
  }
  if (err) close();
  return err;
}

base::Error streamConnection::interruptedError(const streamPending& p) {
  std::lock_guard lock(mu_);
  if (p.failure) return p.failure->ToError();
  return errStreamingInterrupted();
}

void streamConnection::wake() {
  // Taking the lock orders the waker's flag before the waiter's next look at it.
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

bool streamConnection::waitClosedOr(const std::atomic<bool>& fired) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_ || fired.load(); });
  return done_;
}

void streamConnection::startTask(std::function<void()> body) {
  tasks_.emplace_back(base::Thread("Gateway", [this, body = std::move(body)] {
    body();
    tasks_finished_.fetch_add(1);
  }));
}

bool streamConnection::tasksFinished() const {
  return tasks_finished_.load() >= static_cast<int>(tasks_.size());
}

void streamConnection::joinTasks() {
  for (auto& t : tasks_) {
    if (t.joinable()) t.join();
  }
}

streamConnection::admission streamConnection::admit(const std::string& id, size_t concurrent,
                                                    size_t lifetime,
                                                    std::shared_ptr<streamPending>* out) {
  std::lock_guard lock(mu_);
  if (seen_.contains(id) || pending_.size() >= concurrent) return admission::refused;
  if (seen_.size() >= lifetime || retiring_) return admission::spent;
  *out = std::make_shared<streamPending>();
  pending_[id] = *out;
  seen_[id] = 0;
  return admission::admitted;
}

void streamConnection::retire() {
  bool idle;
  {
    std::lock_guard lock(mu_);
    retiring_ = true;
    idle = pending_.empty();
  }
  if (idle) close();
}

bool streamConnection::leave(const std::string& id, const std::shared_ptr<streamPending>& p) {
  bool unauthorized, close_retired;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it != pending_.end() && it->second == p) pending_.erase(it);
    unauthorized = p->failure && p->failure->StatusCode == 401;
    close_retired = retiring_ && pending_.empty();
  }
  if (close_retired) close();
  return unauthorized;
}

bool streamConnection::deliver(StreamEvent e, base::Time now) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(e.RequestID);
  if (it != pending_.end()) {
    streamPending& p = *it->second;
    if (e.EventSeq <= p.seq) return true;  // a repeat
    if (e.EventSeq != p.seq + 1 || !validStreamEvent(p.accepted, e)) return false;
    if (e.Type == "clarification_required") {
      auto expires = now.Add(std::chrono::milliseconds(e.ClarificationExpiresInMS));
      e.Response->Clarification->LocalExpiresAt = expires;
      if (e.Clarification) e.Clarification->LocalExpiresAt = expires;
    }
    if (e.Type == "failed") p.failure = *e.Error;
    p.seq = e.EventSeq;
    if (e.Type == "accepted") p.accepted = true;
    if (p.events.size() >= kStreamingQueueSlots) return false;
    bool terminal = IsTerminalStreamEvent(e.Type);
    int64_t seq = e.EventSeq;
    p.events.push_back(std::move(e));
    if (terminal) {
      seen_[it->first] = seq;
      pending_.erase(it);
    }
    cv_.notify_all();
    return true;
  }
  auto s = seen_.find(e.RequestID);
  if (s == seen_.end()) return false;
  if (s->second != 0 && s->second < e.EventSeq) return false;
  return true;
}

streamConnection::waited streamConnection::next(streamPending& p, const std::atomic<bool>& woken,
                                                StreamEvent* out) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !p.events.empty() || done_ || woken.load(); });
  if (woken.load()) return waited::woken;
  if (p.events.empty()) return waited::closed;
  *out = std::move(p.events.front());
  p.events.pop_front();
  return waited::event;
}

}  // namespace ombrel::gateway
