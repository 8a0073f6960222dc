#include "app/voiceengine/events/debug_telemetry.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/errors/barrier.h"
#include "base/time/time.h"

namespace ombrel::app {
namespace {

using Clock = std::chrono::system_clock;

int64_t millisBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

nlohmann::json DebugEventJson(const DebugEvent& e) {
  nlohmann::json j = {
      {"cycleId", e.CycleID},
      {"parentId", e.ParentID},
      {"eventType", e.EventType},
      {"label", e.Label},
      {"timestamp", base::FormatRFC3339Nano(base::Time::FromTimePoint(e.Timestamp).Local())},
      {"durationMs", e.DurationMs},
  };
  if (e.Metadata) j["metadata"] = *e.Metadata;
  j["source"] = e.Source;
  return j;
}

DebugTelemetryService::DebugTelemetryService(size_t capacity)
    : capacity_(capacity == 0 ? kDebugTelemetryCapacity : capacity) {
  delivery_ = base::Thread("DebugTelemetry", [this] { deliveryLoop(); });
}

DebugTelemetryService::~DebugTelemetryService() {
  {
    std::lock_guard lk(queueMu_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  delivery_.join();
}

void DebugTelemetryService::SetEventCallback(BatchCallback cb) {
  std::lock_guard lk(mu_);
  callback_ = std::move(cb);
}

void DebugTelemetryService::record(DebugEvent e) {
  ring_.push_back(e);
  while (ring_.size() > capacity_) ring_.pop_front();
  bool wake = false;
  {
    std::lock_guard lk(queueMu_);
    // Never waits for delivery: past the queue's slots an event stays in the ring only.
    if (queue_.size() < kDebugTelemetryQueueSlots) queue_.push_back(std::move(e));
    // The first event starts the delivery interval; a full batch ends it early.
    wake = queue_.size() == 1 || queue_.size() >= kDebugTelemetryBatchSize;
  }
  if (wake) queueCv_.notify_all();
}

void DebugTelemetryService::Emit(DebugEvent e) {
  if (!IsEnabled()) return;
  std::lock_guard lk(mu_);
  if (e.Timestamp == Clock::time_point{}) e.Timestamp = Clock::now();
  if (e.CycleID.empty()) e.CycleID = cycleID_;
  if (e.DurationMs == 0 && !cycleID_.empty() && lastEvent_ != Clock::time_point{}) {
    e.DurationMs = millisBetween(lastEvent_, e.Timestamp);
  }
  lastEvent_ = e.Timestamp;
  record(std::move(e));
}

void DebugTelemetryService::EmitSimple(const std::string& eventType,
                                       const std::map<std::string, std::string>& metadata) {
  DebugEvent e;
  e.EventType = eventType;
  e.Label = eventType;
  nlohmann::json m = nlohmann::json::object();
  for (const auto& [k, v] : metadata) m[k] = v;
  e.Metadata = std::make_shared<const nlohmann::json>(std::move(m));
  e.Source = "Pipeline";
  Emit(std::move(e));
}

std::string DebugTelemetryService::StartCycle() {
  const Clock::time_point now = Clock::now();
  const std::string id =
      fmt::format("{}", std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  {
    std::lock_guard lk(mu_);
    cycleID_ = id;
    cycleStart_ = now;
    lastEvent_ = now;
  }
  DebugEvent e;
  e.CycleID = id;
  e.EventType = "Command Cycle Started";
  e.Label = "Cycle Start";
  e.Timestamp = now;
  e.Source = "System";
  Emit(std::move(e));
  return id;
}

void DebugTelemetryService::EndCycle() {
  DebugEvent e;
  {
    std::lock_guard lk(mu_);
    if (cycleID_.empty()) return;
    e.CycleID = cycleID_;
    e.Timestamp = Clock::now();
    e.DurationMs = millisBetween(cycleStart_, e.Timestamp);
    cycleID_.clear();
    lastEvent_ = {};
  }
  e.EventType = "Command Cycle Completed";
  e.Label = "Cycle End";
  e.Source = "System";
  if (!IsEnabled()) return;
  std::lock_guard lk(mu_);
  record(std::move(e));
}

std::vector<DebugEvent> DebugTelemetryService::GetEvents(Clock::time_point since) const {
  std::lock_guard lk(mu_);
  std::vector<DebugEvent> out;
  for (const DebugEvent& e : ring_) {
    if (e.Timestamp >= since) out.push_back(e);
  }
  return out;
}

void DebugTelemetryService::Clear() {
  std::lock_guard lk(mu_);
  ring_ = {};
}

base::Result<std::string> DebugTelemetryService::ExportJSON() const {
  nlohmann::json events = nlohmann::json::array();
  {
    std::lock_guard lk(mu_);
    for (const DebugEvent& e : ring_) events.push_back(DebugEventJson(e));
  }
  // A timeline without events exports as null.
  if (events.empty()) return std::string("null");
  try {
    return events.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Failf("encode debug events: {}", e.what());
  }
}

void DebugTelemetryService::Flush() {
  {
    std::lock_guard lk(queueMu_);
    flushRequested_ = true;
  }
  queueCv_.notify_all();
  // The delivery task takes the request; wait until it has delivered what was waiting.
  std::unique_lock lk(queueMu_);
  queueCv_.wait(lk, [&] { return !flushRequested_ || stopping_; });
}

size_t DebugTelemetryService::DeliveryWakeups() {
  std::lock_guard lk(queueMu_);
  return deliveryWakeups_;
}

void DebugTelemetryService::deliveryLoop() {
  std::unique_lock lk(queueMu_);
  for (;;) {
    // Nothing waiting: sleep until an event, a flush or the end, so an idle timeline (debug
    // mode off, or on with a quiet engine) costs no wake-ups. Something waiting: deliver it
    // within the interval, or at once when a batch is full.
    queueCv_.wait(lk, [&] { return stopping_ || flushRequested_ || !queue_.empty(); });
    queueCv_.wait_for(lk, kDebugTelemetryFlushInterval, [&] {
      return stopping_ || flushRequested_ || queue_.size() >= kDebugTelemetryBatchSize;
    });
    ++deliveryWakeups_;
    std::vector<DebugEvent> waiting = std::move(queue_);
    queue_.clear();
    const bool stop = stopping_;
    const bool flushed = flushRequested_;
    lk.unlock();
    if (!waiting.empty()) {
      BatchCallback cb;
      {
        std::lock_guard g(mu_);
        cb = callback_;
      }
      if (cb) {
        for (size_t i = 0; i < waiting.size(); i += kDebugTelemetryBatchSize) {
          const size_t end = std::min(waiting.size(), i + kDebugTelemetryBatchSize);
          cb(std::vector<DebugEvent>(waiting.begin() + static_cast<ptrdiff_t>(i),
                                     waiting.begin() + static_cast<ptrdiff_t>(end)));
        }
      }
    }
    lk.lock();
    if (flushed) {
      flushRequested_ = false;
      queueCv_.notify_all();
    }
    if (stop) return;
  }
}

}  // namespace ombrel::app
