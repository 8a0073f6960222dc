// Speech-variant enrichment: the limiter that starts at most one background job per reply
// context and key, and the shared pieces of the private speech-text cache (prompt hashes,
// variant de-duplication, authority-scoped reads and writes).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "engine/gateway/records/records.h"
#include "engine/pipeline/core/records.h"
#include "engine/interfaces/resolver.h"
#include "engine/pipeline/speech/tts_variant_request_context.h"

namespace ombrel::engine {

// One enrichment request before the checks.
struct ttsVariantEnrichmentSeed {
  std::string phrase;
  std::string genericText;
  gateway::TTSResponseContext responseContext;
  std::vector<std::string> existingVariants;
  ttsVariantRequestContext context;
  std::string source;  // "gateway_response" or "local_cache_hit"
  bool deliverFirst = false;
};

class TTSVariantEnricher {
 public:
  using clock = std::chrono::system_clock;
  TTSVariantEnricher();

  bool shouldRunForLocalHit();
  // (true, "") when a job may start for key; else (false, "in_flight" or "cooldown").
  std::pair<bool, std::string> tryStart(const std::string& key);
  void finish(const std::string& key);

  std::function<clock::time_point()> now;
  std::function<double()> randFloat;
  int64_t targetCount = 4;
  double localHitChance = 0.05;
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds cooldown = std::chrono::minutes(30);

  int64_t effectiveTarget() const { return targetCount < 1 ? 4 : targetCount; }
  std::chrono::nanoseconds effectiveTimeout() const {
    return timeout < std::chrono::nanoseconds(1) ? std::chrono::seconds(5) : timeout;
  }

 private:
  std::mutex mu_;
  std::set<std::string> inFlight_;
  std::map<std::string, clock::time_point> lastStarted_;
};

// A uniform number in [0, 1) from the process-wide generator.
double defaultTTSVariantRandFloat();

std::string ttsPersonalityPromptHash(const std::string& text);
std::string ttsPersonalityVariantPromptHash(const std::string& prompt,
                                            const std::string& responseLocale, bool allowLonger,
                                            const std::string& outputPolicyID);
std::string ttsVariantEnrichmentKey(const std::vector<std::string>& parts);
// The trimmed "description" of a binding value; empty when absent or not an object with one.
std::string ttsBindingDescription(const nlohmann::json* binding);
// base then further, trimmed, without blanks or repeats (compared by words, ignoring case).
std::vector<std::string> appendTTSVariantExisting(const std::vector<std::string>& base,
                                                  const std::vector<std::string>& further);
// The trimmed ID is non-blank and equals a trimmed entry of allowed.

// "lp1_" and 64 lower-case hexadecimal digits, after trimming.
bool validTTSPolicyIdentity(const std::string& id);

struct ttsVariantReadResult {
  std::vector<std::string> variants;
  int64_t count = 0;
};
// The profile-scoped store for a profile-scoped authority, the resolver's own scope otherwise.
base::Result<ttsVariantReadResult> readTTSVariantsForAuthority(
    const std::shared_ptr<Resolver>& resolver, const std::string& phrase,
    const std::string& personalityID, const gatewayResolveAuthority& authority,
    const std::string& gameID, const std::string& promptHash, const std::string& provider,
    const std::string& responseLocale);
base::Error cacheTTSVariantsForAuthority(
    const std::shared_ptr<Resolver>& resolver, const std::string& phrase,
    const std::string& personalityID, const gatewayResolveAuthority& authority,
    const std::string& gameID, const std::string& promptHash, const std::string& provider,
    const std::string& responseLocale, const std::string& inputPolicyID,
    const std::string& outputPolicyID, const std::vector<std::string>& producerPolicyIDs,
    const std::vector<std::string>& outputProducerPolicyIDs,
    const std::vector<std::string>& variants);

}  // namespace ombrel::engine
