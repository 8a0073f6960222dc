// The speech context of a command: what its spoken reply, learned rules and enrichment are
// keyed and fenced by.
#pragma once

#include <string>
#include <vector>

namespace ombrel::engine {

struct ttsVariantRequestContext {
  std::string gameID, personalityID, personalityPrompt, provider, speechLocale, responseLocale,
      bindingSetID, bindingHash;
  bool allowLongerResponses = false;
  std::string inputPolicyID, outputPolicyID, producerPolicyID;
  std::vector<std::string> producerPolicyIDs, outputProducerPolicyIDs;
};

}  // namespace ombrel::engine
