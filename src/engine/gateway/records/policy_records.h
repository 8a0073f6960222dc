// The resolve policy of one game and language pair, the request that fetches it, and the
// rules by which a snapshot is usable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gateway/records/content.h"

namespace ombrel::gateway {

struct ResolveLookupCapability {
  int64_t Version = 0;     // "version"
  std::string Revision{};  // "revision"
  bool Enabled = false;    // "enabled"
};

struct ResolvePolicySnapshot {
  int64_t Version = 0;                                        // "version"
  std::string GameID{};                                       // "game_id", left out when empty
  std::string SpeechLocale{};                                 // "speech_locale"
  std::string ResponseLocale{};                               // "response_locale"
  std::string InputContextID{};                               // "input_context_id"
  std::string InputPolicyID{};                                // "input_policy_id"
  std::string OutputPolicyID{};                               // "output_policy_id"
  std::vector<std::string> ProducerPolicyIDs{};               // "producer_policy_ids"
  std::vector<std::string> OutputProducerPolicyIDs{};         // "output_producer_policy_ids"
  int64_t RefreshAfterMs = 0;                                 // "refresh_after_ms"
  std::optional<ResolveLookupCapability> LookupCapability{};  // "lookup_capability"
};

struct ResolvePolicyRequest {
  std::string GameID{};                         // "game_id"
  std::string SpeechLocale{};                   // "speech_locale"
  std::string ResponseLocale{};                 // "response_locale"
  std::string InputContextID{};                 // "input_context_id"
  std::optional<ResolveContent> GameContent{};  // "game_content", left out when absent
  // Action ID to the binding's encoded JSON; "bindings", left out when empty.
  std::map<std::string, std::string> Bindings{};
  int64_t LookupCapability = 0;                 // "lookup_capability", left out when 0

  // The key under which a fetched snapshot is kept: the game ID, and for content a hash of
  // the content and bindings.
  std::string CacheIdentity() const;
};

bool validOpaqueIdentity(std::string_view value, std::string_view prefix);
bool ValidLanguagePolicyID(std::string_view value);
bool ValidResolveLookupCapability(const ResolveLookupCapability& capability);
bool ValidResolvePolicySnapshot(const ResolvePolicySnapshot& snapshot);

}  // namespace ombrel::gateway
