// The speech context of a command: what its spoken reply, learned rules and enrichment are
// keyed and fenced by.
#pragma once

#include <string>
#include <vector>

namespace ombrel::engine {

struct ttsVariantRequestContext {
  std::string gameID{};
  std::string personalityID{};
  std::string personalityPrompt{};
  std::string provider{};  // the speech provider
  std::string speechLocale{};
  std::string responseLocale{};
  std::string bindingSetID{};
  std::string bindingHash{};
  bool allowLongerResponses = false;
  std::string inputPolicyID{};
  std::string outputPolicyID{};
  std::string producerPolicyID{};
  std::vector<std::string> producerPolicyIDs{};
  std::vector<std::string> outputProducerPolicyIDs{};
};

}  // namespace ombrel::engine
