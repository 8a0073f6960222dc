// The debug timeline: a ring of the latest engine events in memory, numbered cycles, and
// batched delivery of new events to one callback (at most 10 at a time, at least every 10 ms,
// on the service's own delivery task, which sleeps while nothing waits). Nothing is written to
// disk.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::app {

struct DebugEvent {
  std::string CycleID{};    // "cycleId"
  std::string ParentID{};   // "parentId"
  std::string EventType{};  // "eventType"
  std::string Label{};      // "label"
  // "timestamp"; a zero time means "now" when the event is emitted.
  std::chrono::system_clock::time_point Timestamp{};
  int64_t DurationMs = 0;                    // "durationMs"
  std::shared_ptr<const nlohmann::json> Metadata{};  // "metadata": an object, or none
  std::string Source{};                      // "source"
};

nlohmann::json DebugEventJson(const DebugEvent& e);

inline constexpr size_t kDebugTelemetryCapacity = 5000;
inline constexpr size_t kDebugTelemetryBatchSize = 10;
// Events waiting for the delivery task; the surplus is stored but never delivered.
inline constexpr size_t kDebugTelemetryQueueSlots = 100;
inline constexpr std::chrono::milliseconds kDebugTelemetryFlushInterval{10};

class DebugTelemetryService {
 public:
  using BatchCallback = std::function<void(const std::vector<DebugEvent>&)>;

  // capacity 0 means kDebugTelemetryCapacity. Starts the delivery task.
  explicit DebugTelemetryService(size_t capacity = kDebugTelemetryCapacity);
  // Delivers what is still waiting, then ends the delivery task.
  ~DebugTelemetryService();
  DebugTelemetryService(const DebugTelemetryService&) = delete;
  DebugTelemetryService& operator=(const DebugTelemetryService&) = delete;

  void SetEventCallback(BatchCallback cb);
  void SetEnabled(bool enabled) { enabled_.store(enabled); }
  bool IsEnabled() const { return enabled_.load(); }

  // Dropped while disabled. Fills an empty time stamp with now and an empty cycle with the
  // current one; without a duration, one inside an open cycle gets the time since the
  // previous event. Never blocks on delivery.
  void Emit(DebugEvent e);
  // An event of the current cycle whose type and label are both eventType.
  void EmitSimple(const std::string& eventType, const std::map<std::string, std::string>& metadata);
  // A new cycle (ID: Unix time in nanoseconds as decimal text) and its start event.
  std::string StartCycle();
  // The open cycle's end event with its duration; nothing without an open cycle.
  void EndCycle();

  // The stored events at or after since, oldest first.
  std::vector<DebugEvent> GetEvents(std::chrono::system_clock::time_point since) const;
  void Clear();
  // The JSON array of every stored event, oldest first.
  base::Result<std::string> ExportJSON() const;
  // Delivers whatever waits now (tests, shutdown).
  void Flush();
  // How many times the delivery task has woken to deliver (tests: an idle timeline sleeps).
  size_t DeliveryWakeups();

 private:
  void record(DebugEvent e);  // mu_ held
  void deliveryLoop();

  const size_t capacity_;
  std::atomic<bool> enabled_{false};

  mutable std::mutex mu_;
  std::deque<DebugEvent> ring_;
  std::string cycleID_;
  std::chrono::system_clock::time_point cycleStart_{};
  std::chrono::system_clock::time_point lastEvent_{};
  BatchCallback callback_;

  // Delivery.
  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::vector<DebugEvent> queue_;
  bool stopping_ = false;
  bool flushRequested_ = false;
  size_t deliveryWakeups_ = 0;
  std::thread delivery_;
};

}  // namespace ombrel::app
