// Connects a command's action-log entry with the reply it finally speaks: the latest reply text
// goes into the entry when it is appended, and every later text updates the stored entry. One
// tracker belongs to one command; every operation accepts an absent tracker and does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/records/action_log_entry.h"
#include "engine/interfaces/app_services.h"
#include "engine/records/tts_request.h"

namespace ombrel::engine {

class actionLogResponseTracker {
 public:
  // updater may be null: the tracker then never publishes.
  explicit actionLogResponseTracker(std::shared_ptr<ActionLogResponseUpdater> updater)
      : updater_(std::move(updater)) {}

  // A new reply text (blank ones are ignored), published at once when bound.
  void resolve(std::string_view text);
  // A reply queued now: the text its speech finally chose, resolved with `resolveQueued` and
  // this turn, counts only while no text was given after the reply was queued. An early reply
  // whose speech resolves late would otherwise replace the failure announced after it.
  uint64_t queueTurn();
  void resolveQueued(std::string_view text, uint64_t turn);
  std::string current();
  // Ties the tracker to the appended entry; a text newer than the entry's is published.
  void bind(const ActionLogEntry& entry);
  void publish();

 private:
  void store(std::string_view text, uint64_t turn);

  std::mutex mu_;         // text_, entryID_, ownerID_, the turns
  std::mutex publishMu_;  // publications follow each other, so an older text never wins
  std::string text_, entryID_, ownerID_;
  uint64_t issued_ = 0;  // the last turn handed out
  uint64_t stored_ = 0;  // the turn of text_
  const std::shared_ptr<ActionLogResponseUpdater> updater_;
};

// The tracker of a logger that can update its entries' replies (none otherwise).
std::shared_ptr<actionLogResponseTracker> newActionLogResponseTracker(
    const std::shared_ptr<ActionLogger>& logger);

void resolveResponse(const std::shared_ptr<actionLogResponseTracker>& t, std::string_view text);
std::string currentResponse(const std::shared_ptr<actionLogResponseTracker>& t);
void bindResponse(const std::shared_ptr<actionLogResponseTracker>& t, const ActionLogEntry& entry);
// The request whose chosen text first resolves the tracker, then reaches its own callback.
TTSRequest trackedRequest(const std::shared_ptr<actionLogResponseTracker>& t, TTSRequest request);

}  // namespace ombrel::engine
