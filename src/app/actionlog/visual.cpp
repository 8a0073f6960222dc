// Vision's side of the action log: visual entries with their images, the image lookup, and
// the adapters the engine and vision are handed.
#include <set>

#include "app/actionlog/action_log_service.h"
#include "app/actionlog/images.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"

namespace ombrel::app {
namespace {

class CommandLogger final : public engine::ActionLogger, public engine::ActionLogResponseUpdater {
 public:
  explicit CommandLogger(ActionLogService& log) : log_(log) {}
  void Append(const engine::ActionLogEntry& entry) override {
    if (base::TrimUnicodeSpace(entry.OwnerID).empty()) {
      log_.Append(entry);
    } else {
      log_.appendOwnerBound(entry);
    }
  }
  void UpdateResponseText(const std::string& id, const std::string& owner, const std::string& text) override {
    log_.updateOwnerBoundResponseText(id, owner, text);
  }

 private:
  ActionLogService& log_;
};

class VisualLogger final : public engine::VisualActionLogger {
 public:
  explicit VisualLogger(ActionLogService& log) : log_(log) {}
  void AppendVisual(const engine::ActionLogEntry& entry, const std::vector<engine::VisualLogImage>& images) override {
    log_.appendVisual(images, entry);
  }
  std::string CurrentOwnerID() override { return log_.currentOwnerID(); }

 private:
  ActionLogService& log_;
};

}  // namespace

std::shared_ptr<engine::ActionLogger> ActionLogService::commandLogger() {
  return std::make_shared<CommandLogger>(*this);
}

std::shared_ptr<engine::VisualActionLogger> ActionLogService::visualLogger() {
  return std::make_shared<VisualLogger>(*this);
}

void ActionLogService::appendVisual(const std::vector<engine::VisualLogImage>& images,
                                    const engine::ActionLogEntry& given) {
  if (!isActionLogVisualEntry(given)) return;
  bool scoped = false;
  {
    std::shared_lock lk(mu_);
    scoped = account_ != nullptr;
  }
  if (scoped) {
    const std::string owner = currentOwnerID();
    if (base::TrimUnicodeSpace(given.OwnerID).empty() || !ActionLogBelongsTo(given.OwnerID, owner)) return;
  }
  std::lock_guard images_(imageMu_);
  engine::ActionLogEntry entry = given;
  entry.Source = entry.Kind;
  entry.MatchedPhrase.clear();
  entry.Outcome.reset();
  if (base::TrimUnicodeSpace(entry.ID).empty()) entry.ID = base::NewUUID(*random_).value_or("");
  if (!entry.Visual) {
    entry.Visual = engine::VisualActionLogDetails{};
    entry.Visual->Status = "completed";
  } else if (base::TrimUnicodeSpace(entry.Visual->Status).empty()) {
    entry.Visual->Status = entry.Success ? "completed" : "failed";
  }
  if (base::TrimUnicodeSpace(entry.ProfileID).empty()) {
    ProfileContextProvider profile;
    {
      std::shared_lock lk(mu_);
      profile = profileContext_;
    }
    if (profile) std::tie(entry.ProfileID, entry.ProfileName, entry.BindingSetID) = profile();
  }
  std::vector<engine::ActionLogAttachment> stored;
  for (const engine::VisualLogImage& image : images) {
    if (stored.size() >= kActionLogMaxAttachments || !image.Image) break;
    auto attachment = storeActionLogImage(imageDir(), image.Label, *image.Image, *random_);
    if (!attachment) {
      base::Outf("ActionLog image persist failed: {}\n", attachment.error().Message());
      continue;
    }
    stored.push_back(std::move(*attachment));
  }
  entry.Visual->Attachments = std::move(stored);
  appendEntry(std::move(entry), true);
  pruneImages();
}

base::Result<std::string> ActionLogService::GetActionLogImage(const std::string& entryID,
                                                              const std::string& attachmentID) {
  const std::string owner = currentOwnerID();
  bool found = false;
  {
    std::shared_lock lk(mu_);
    for (const engine::ActionLogEntry& e : entries_) {
      if (e.ID != entryID || !e.Visual || (!owner.empty() && !ActionLogBelongsTo(e.OwnerID, owner))) continue;
      for (const engine::ActionLogAttachment& a : e.Visual->Attachments) found = found || a.ID == attachmentID;
      break;
    }
  }
  if (!found) return base::Failf("{}", kActionLogImageGone);
  return readActionLogImageDataURL(imageDir(), attachmentID);
}

}  // namespace ombrel::app
