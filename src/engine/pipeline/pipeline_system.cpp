// The pipeline's own operations on the system chat, each handed to the system stage.
#include "engine/pipeline/pipeline.h"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "base/crypto/uuid.h"
#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "base/time/time.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/speech/spoken_copy.h"
#include "engine/pipeline/system/system_text.h"
#include "engine/systemaction/system_action_catalogue.h"

namespace ombrel::engine {

base::Error Pipeline::BeginSystemChatCapture() {
  return system_.BeginSystemChatCapture();
}

void Pipeline::CancelSystemChatCapture() {
  system_.CancelSystemChatCapture();
}

base::Error Pipeline::InjectSystemTextCommand(const std::string& raw) {
  return system_.InjectSystemTextCommand(raw);
}

void Pipeline::SetSystemChatSink(std::shared_ptr<SystemChatSink> sink) {
  system_.SetSystemChatSink(std::move(sink));
}

}  // namespace ombrel::engine
