#include "engine/pipeline/response/action_log_response_tracker.h"

#include "base/text/trim.h"

#include <utility>


namespace ombrel::engine {

void actionLogResponseTracker::resolve(std::string_view text) {
  uint64_t turn;
  {
    std::lock_guard lk(mu_);
    turn = ++issued_;
  }
  store(text, turn);
}

uint64_t actionLogResponseTracker::queueTurn() {
  std::lock_guard lk(mu_);
  return ++issued_;
}

void actionLogResponseTracker::resolveQueued(std::string_view text, uint64_t turn) { store(text, turn); }

void actionLogResponseTracker::store(std::string_view text, uint64_t turn) {
  const std::string_view t = base::TrimUnicodeSpace(text);
  if (t.empty()) return;
  {
    std::lock_guard lk(mu_);
    if (turn < stored_) return;
    stored_ = turn;
    text_ = std::string(t);
  }
  publish();
}

std::string actionLogResponseTracker::current() {
  std::lock_guard lk(mu_);
  return text_;
}

void actionLogResponseTracker::bind(const ActionLogEntry& entry) {
  bool differs;
  {
    std::lock_guard lk(mu_);
    entryID_ = std::string(base::TrimUnicodeSpace(entry.ID));
    ownerID_ = std::string(base::TrimUnicodeSpace(entry.OwnerID));
    differs = entry.ResponseText != text_;
  }
  if (differs) publish();
}

void actionLogResponseTracker::publish() {
  if (!updater_) return;
  std::lock_guard publishing(publishMu_);
  std::string id, owner, text;
  {
    std::lock_guard lk(mu_);
    id = entryID_;
    owner = ownerID_;
    text = text_;
  }
  if (id.empty() || owner.empty() || text.empty()) return;
  updater_->UpdateResponseText(id, owner, text);
}

std::shared_ptr<actionLogResponseTracker> newActionLogResponseTracker(
    const std::shared_ptr<ActionLogger>& logger) {
  return std::make_shared<actionLogResponseTracker>(
      std::dynamic_pointer_cast<ActionLogResponseUpdater>(logger));
}

void resolveResponse(const std::shared_ptr<actionLogResponseTracker>& t, std::string_view text) {
  if (t) t->resolve(text);
}

std::string currentResponse(const std::shared_ptr<actionLogResponseTracker>& t) {
  return t ? t->current() : std::string();
}

void bindResponse(const std::shared_ptr<actionLogResponseTracker>& t, const ActionLogEntry& entry) {
  if (t) t->bind(entry);
}

TTSRequest trackedRequest(const std::shared_ptr<actionLogResponseTracker>& t, TTSRequest request) {
  if (!t) return request;
  request.OnTextResolved = [t, turn = t->queueTurn(), previous = std::move(request.OnTextResolved)](
                               const std::string& text) {
    t->resolveQueued(text, turn);
    if (previous) previous(text);
  };
  return request;
}

}  // namespace ombrel::engine
