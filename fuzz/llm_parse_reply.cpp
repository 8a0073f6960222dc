// The AI gateway's answers to a binding-parse request: the bindings of a 200 answer and the
// reason of a refused one. Every binding read has a type, a category and a normalised
// successive-call policy; a reason comes only from a small body.
#include "fuzz_check.h"
#include "bindings/aiparse/llm_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::bindings;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto got = decodeLLMParseResponse(body)) {
    for (const auto& [id, def] : *got) {
      FUZZ_CHECK(!def.Type.empty());
      FUZZ_CHECK(!def.Category.empty());
      FUZZ_CHECK(def.SuccessiveCalls == "allow" || def.SuccessiveCalls == "avoid" ||
                 def.SuccessiveCalls == "conditional");
    }
  }
  const std::string reason = readLLMParseFailureReason(body);
  FUZZ_CHECK(reason.empty() || size <= 4096);
  const std::string message = llmGatewayError(422, body).Message();
  FUZZ_CHECK(message.starts_with("llm gateway error: status 422"));
  return 0;
}
