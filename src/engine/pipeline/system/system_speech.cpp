// The system assistant's speech and the spoken copy: mirrored into system chat and spoken in
// the system response locale, or spoken as command replies in the response locale.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/time/time.h"
#include "base/text/trim.h"
#include "base/crypto/uuid.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/system/system_stage.h"
#include "engine/pipeline/speech/speech_coordinator.h"
#include "engine/pipeline/speech/spoken_copy.h"

namespace ombrel::engine {

void SystemStage::SetSystemChatSink(std::shared_ptr<SystemChatSink> sink) {
  std::unique_lock lk(locks_.mu);
  systemChatSink = std::move(sink);
  systemChatOwnerID.clear();
}

void SystemStage::appendSystemChatEntry(const std::string& owner, const std::string& role,
                                     const std::string& text, const std::string& source,
                                     const std::string& status) {
  const std::string o(base::TrimUnicodeSpace(owner));
  const std::string t(base::TrimUnicodeSpace(text));
  std::shared_ptr<SystemChatSink> sink;
  {
    std::shared_lock lk(locks_.mu);
    sink = systemChatSink;
  }
  if (o.empty() || t.empty() || !sink) return;
  auto id = base::NewUUID();
  if (!id) return;
  SystemChatEntry e;
  e.ID = *id;
  e.OwnerID = o;
  e.Role = role;
  e.Text = t;
  e.Source = source;
  e.Status = status;
  e.Timestamp = base::FormatRFC3339Nano(base::Time::FromTimePoint(ctx_.outcomeNow()));
  sink->AppendSystemChatEntry(e);
}

std::string SystemStage::currentSystemChatOwnerID() {
  std::shared_lock lk(locks_.mu);
  return systemChatOwnerID;
}

bool SystemStage::systemActionPending() {
  auto routing = listening_->currentRouting();
  return routing->hasPendingSystemAction && routing->hasPendingSystemAction().pending;
}

void SystemStage::speakSystemForOwner(const std::string& text, const std::string& owner,
                                   const std::string& speechID, const std::string& status) {
  std::string locale;
  {
    std::shared_lock lk(locks_.mu);
    locale = profile_.systemResponseLocale;
  }
  appendSystemChatEntry(owner, "assistant", text, "system", status);
  TTSRequest r;
  r.ID = speechID;
  r.Text = text;
  r.SpeechLocale = locale;
  speech_->speakRequest(std::move(r));
}

void SystemStage::speakSystemWithStatus(const std::string& text, const std::string& status) {
  speakSystemForOwner(text, currentSystemChatOwnerID(), "", status);
}

void SystemStage::speakSystemConfirmationPrompt(const std::string& text) {
  speakSystemForOwner(text, currentSystemChatOwnerID(), kConfirmationPromptSpeechID, "");
}

void SystemStage::speakCurrentConfirmationCopy(const std::string& key) {
  const bool pending = systemActionPending();
  std::string locale;
  {
    std::shared_lock lk(locks_.mu);
    locale = pending ? profile_.systemResponseLocale : profile_.responseLocale;
  }
  const std::string text = spokenCopy(locale, key);
  if (pending) appendSystemChatEntry(currentSystemChatOwnerID(), "assistant", text, "system", "");
  TTSRequest r;
  r.ID = kConfirmationPromptSpeechID;
  r.Text = text;
  r.SpeechLocale = locale;
  speech_->speakRequest(std::move(r));
}

void SystemStage::speakSystemCopy(const std::string& key, const std::vector<std::string>& args) {
  std::string locale;
  {
    std::shared_lock lk(locks_.mu);
    locale = profile_.systemResponseLocale;
  }
  speakSystemWithStatus(spokenCopy(locale, key, args), "");
}

void SystemStage::speakSystemErrorCopy(const std::string& key,
                                       const std::vector<std::string>& args) {
  std::string locale;
  {
    std::shared_lock lk(locks_.mu);
    locale = profile_.systemResponseLocale;
  }
  speakSystemWithStatus(spokenCopy(locale, key, args), "error");
}

}  // namespace ombrel::engine
