// An action log kept in memory: appended entries, and reply updates applied to them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/interfaces/app_services.h"

namespace ombrel::engine::testing {

class MemoryActionLogger final : public ActionLogger, public ActionLogResponseUpdater {
 public:
  void Append(const ActionLogEntry& entry) override {
    std::lock_guard lk(mu_);
    entries_.push_back(entry);
  }
  void UpdateResponseText(const std::string& id, const std::string& owner,
                          const std::string& text) override {
    std::lock_guard lk(mu_);
    updates_.push_back(id + " " + owner + " " + text);
    for (auto& e : entries_) {
      if (e.ID == id && e.OwnerID == owner) e.ResponseText = text;
    }
  }
  std::vector<ActionLogEntry> Entries() {
    std::lock_guard lk(mu_);
    return entries_;
  }
  std::vector<std::string> Updates() {
    std::lock_guard lk(mu_);
    return updates_;
  }

 private:
  std::mutex mu_;
  std::vector<ActionLogEntry> entries_;
  std::vector<std::string> updates_;
};

// A logger that cannot update replies.
class AppendOnlyLogger final : public ActionLogger {
 public:
  void Append(const ActionLogEntry& entry) override {
    std::lock_guard lk(mu_);
    entries_.push_back(entry);
  }
  std::vector<ActionLogEntry> Entries() {
    std::lock_guard lk(mu_);
    return entries_;
  }

 private:
  std::mutex mu_;
  std::vector<ActionLogEntry> entries_;
};

}  // namespace ombrel::engine::testing
