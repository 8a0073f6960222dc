// The resolve policy the gateway tests run under: game "game", English, one context, input,
// output and producer policy, as a snapshot and as the gateway sends it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/gateway/records/policy_records.h"

namespace ombrel::engine::testing {

inline const std::string kContext = "si1_" + std::string(64, 'c');
inline const std::string kInput = "lp1_" + std::string(64, 'a');
inline const std::string kOutput = "lp1_" + std::string(64, 'b');
inline const std::string kProducer = "lp1_" + std::string(64, 'd');

inline gateway::ResolvePolicySnapshot Policy() {
  gateway::ResolvePolicySnapshot s;
  s.Version = 1;
  s.GameID = "game";
  s.SpeechLocale = "en-US";
  s.ResponseLocale = "en-US";
  s.InputContextID = kContext;
  s.InputPolicyID = kInput;
  s.OutputPolicyID = kOutput;
  s.ProducerPolicyIDs = {kProducer};
  s.OutputProducerPolicyIDs = {kProducer};
  s.RefreshAfterMs = 60000;
  return s;
}

inline nlohmann::json PolicyJson() {
  return {{"version", 1},
          {"game_id", "game"},
          {"speech_locale", "en-US"},
          {"response_locale", "en-US"},
          {"input_context_id", kContext},
          {"input_policy_id", kInput},
          {"output_policy_id", kOutput},
          {"producer_policy_ids", {kProducer}},
          {"output_producer_policy_ids", {kProducer}},
          {"refresh_after_ms", 60000}};
}

}  // namespace ombrel::engine::testing
