// The system assistant's text rules: the system-scope prefix, the yes/no decision shared by
// every confirmation, the prompt and arguments of a gateway answer, the receipt of an intent
// and the description of what the assistant can do.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/gateway/records/resolve_records.h"
#include "engine/gateway/records/operation_records.h"

namespace ombrel::engine {

// The trimmed text without a leading "ombrel system ", "system " or the like (any case).
std::string stripSystemScopePrefix(const std::string& text);

// ("confirm" or "cancel", true) when the text, cleaned of punctuation, is exactly one of the
// fixed English yes/no phrases; ("", false) otherwise.
std::pair<std::string, bool> systemConfirmationDecision(const std::string& text);
const std::vector<std::string>& systemConfirmPhrases();
const std::vector<std::string>& systemCancelPhrases();

// The summary, else the reply text, else "Confirmation required".
std::string systemConfirmationPrompt(const gateway::AIResponse& response);
// The trimmed string at key in "arguments", else in "draft"; empty when neither is a string.
std::string systemResponseStringArg(const gateway::AIResponse& response, const std::string& key);
// A copy whose empty "arguments" and "draft" objects are left out.
gateway::AIResponse cloneSystemGatewayResponse(const gateway::AIResponse& response);

// The text of the action line recorded for an intent.
std::string systemActionReceipt(const std::string& name);

std::string formatSystemActionCapabilities(
    const std::vector<gateway::PromptAction>& available,
    const std::vector<gateway::UnavailableAction>& unavailable, const std::string& topic);

}  // namespace ombrel::engine
