// Reading the AI gateway's answers to a binding-parse request: the bindings of a successful
// answer and the reason of a refused one. Both read text from the network, so neither trusts
// its shape.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "bindings/binding_model.h"

namespace ombrel::bindings {

// The "bindings" object of a 200 answer as a map: type "keyboard" and category
// "uncategorized" when absent or empty, key and modifiers as sent, the successive-call policy
// normalised. Other keys are ignored; a member of the wrong type fails the whole answer.
base::Result<BindingMap> decodeLLMParseResponse(std::string_view body);

// The reason of a 422 body {"error": "parse_failed", "reason": ...}; empty for a body over
// 4,096 bytes, one that is not such an object, or another error.
std::string readLLMParseFailureReason(std::string_view body);

// "llm gateway error: status %d (%s): %s" for a 422 with a known reason, else
// "llm gateway error: status %d".
base::Error llmGatewayError(int status, std::string_view body);

}  // namespace ombrel::bindings
