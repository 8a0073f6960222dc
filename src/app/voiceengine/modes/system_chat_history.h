// The system assistant's chat as the UI shows it: the lines of one account owner at a time, at
// most 200, in memory only. A line of another owner is dropped; a change of owner, noticed at
// the next append or read, starts an empty history. Each stored line goes to the UI as
// "ombrel:system-chat-entry", sent after the lock is released so a listener may read back.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/clock.h"
#include "engine/interfaces/app_services.h"
#include "engine/records/system_chat.h"

namespace ombrel::app {

inline constexpr size_t kSystemChatHistoryLimit = 200;

class SystemChatHistory {
 public:
  struct Options {
    // The action log's owner of the current account ("user:<id>" or "guest"); empty when the
    // service has no account service.
    std::function<std::string()> currentOwner;
    // The event path to the UI: name and encoded JSON payload.
    std::function<void(std::string_view, std::string_view)> emit;
    base::Clock* clock = nullptr;  // the system clock when null
  };

  explicit SystemChatHistory(Options options);

  void appendSystemChatEntry(engine::SystemChatEntry entry);
  engine::SystemChatSnapshot GetSystemChatHistory();
  std::string CurrentOwnerID();

 private:
  Options o_;
  std::mutex systemChatMu_;
  std::string systemChatOwnerID_;
  std::vector<engine::SystemChatEntry> systemChatEntries_;
};

// The pipeline's sink for one engine start, over the history (which outlives it).
std::shared_ptr<engine::SystemChatSink> NewSystemChatHistorySink(std::weak_ptr<SystemChatHistory> history);

}  // namespace ombrel::app
