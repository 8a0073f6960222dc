#include "app/voiceengine/modes/system_chat_history.h"

#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/time/time.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"

namespace ombrel::app {
namespace {

class systemChatHistorySink final : public engine::SystemChatSink {
 public:
  explicit systemChatHistorySink(std::weak_ptr<SystemChatHistory> history) : history_(std::move(history)) {}
  void AppendSystemChatEntry(const engine::SystemChatEntry& entry) override {
    if (auto h = history_.lock()) h->appendSystemChatEntry(entry);
  }
  std::string CurrentSystemChatOwnerID() override {
    auto h = history_.lock();
    return h ? h->CurrentOwnerID() : "";
  }

 private:
  std::weak_ptr<SystemChatHistory> history_;
};

}  // namespace

SystemChatHistory::SystemChatHistory(Options options) : o_(std::move(options)) {
  if (!o_.clock) o_.clock = &base::SystemClock();
}

std::string SystemChatHistory::CurrentOwnerID() { return o_.currentOwner ? o_.currentOwner() : ""; }

void SystemChatHistory::appendSystemChatEntry(engine::SystemChatEntry entry) {
  {
    std::lock_guard lk(systemChatMu_);
    const std::string owner = CurrentOwnerID();
    if (owner.empty() || owner != base::TrimUnicodeSpace(entry.OwnerID)) return;
    if (base::TrimUnicodeSpace(entry.ID).empty()) {
      auto id = base::NewUUID();
      if (!id) {
        base::Logf("[SystemChat] line dropped: {}", id.error().Message());
        return;
      }
      entry.ID = *id;
    }
    if (base::TrimUnicodeSpace(entry.Timestamp).empty()) {
      entry.Timestamp = base::FormatRFC3339Nano(base::Time::FromTimePoint(o_.clock->WallNow()).Local());
    }
    if (systemChatOwnerID_ != owner) {
      systemChatOwnerID_ = owner;
      systemChatEntries_.clear();
    }
    systemChatEntries_.push_back(entry);
    if (systemChatEntries_.size() > kSystemChatHistoryLimit) {
      systemChatEntries_.erase(systemChatEntries_.begin(),
                               systemChatEntries_.end() - static_cast<std::ptrdiff_t>(kSystemChatHistoryLimit));
    }
  }
  if (!o_.emit) return;
  base::JsonWriter w;
  engine::WriteJson(w, entry);
  if (auto payload = w.Finish()) o_.emit("ombrel:system-chat-entry", *payload);
}

engine::SystemChatSnapshot SystemChatHistory::GetSystemChatHistory() {
  std::lock_guard lk(systemChatMu_);
  const std::string owner = CurrentOwnerID();
  if (owner != systemChatOwnerID_) {
    systemChatOwnerID_ = owner;
    systemChatEntries_.clear();
  }
  return {systemChatOwnerID_, systemChatEntries_};
}

std::shared_ptr<engine::SystemChatSink> NewSystemChatHistorySink(std::weak_ptr<SystemChatHistory> history) {
  return std::make_shared<systemChatHistorySink>(std::move(history));
}

}  // namespace ombrel::app
