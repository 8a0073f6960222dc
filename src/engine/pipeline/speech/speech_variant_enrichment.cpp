#include "engine/pipeline/speech/speech_variant_enrichment.h"

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "base/text/ascii.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::engine {
double defaultTTSVariantRandFloat() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lk(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

TTSVariantEnricher::TTSVariantEnricher()
    : now([] { return clock::now(); }), randFloat(defaultTTSVariantRandFloat) {}

bool TTSVariantEnricher::shouldRunForLocalHit() {
  if (localHitChance <= 0) return false;
  if (localHitChance >= 1) return true;
  return localHitChance > randFloat();
}

std::pair<bool, std::string> TTSVariantEnricher::tryStart(const std::string& key) {
  std::lock_guard lk(mu_);
  if (inFlight_.count(key)) return {false, "in_flight"};
  const clock::time_point t = now();
  auto it = lastStarted_.find(key);
  if (it != lastStarted_.end() && it->second != clock::time_point{} &&
      cooldown > std::chrono::nanoseconds::zero() && t - it->second < cooldown) {
    return {false, "cooldown"};
  }
  inFlight_.insert(key);
  lastStarted_[key] = t;
  return {true, ""};
}

void TTSVariantEnricher::finish(const std::string& key) {
  std::lock_guard lk(mu_);
  inFlight_.erase(key);
}

std::string ttsPersonalityPromptHash(const std::string& text) {
  const std::string t(base::TrimUnicodeSpace(text));
  if (t.empty()) return "";
  return base::Sha256Hex(t);
}

std::string ttsPersonalityVariantPromptHash(const std::string& prompt,
                                            const std::string& responseLocale, bool allowLonger,
                                            const std::string& outputPolicyID) {
  std::string text(base::TrimUnicodeSpace(prompt));
  if (allowLonger) text += "\n[ombrel:allow-longer-responses]";
  const std::string locale = speechlang::Locale(responseLocale);
  if (locale != "en-US") text += "\n[ombrel:speech-locale=" + locale + "]";
  const std::string policy(base::TrimUnicodeSpace(outputPolicyID));
  if (!policy.empty()) text += "\n[ombrel:output-policy=" + policy + "]";
  return ttsPersonalityPromptHash(text);
}

std::string ttsVariantEnrichmentKey(const std::vector<std::string>& parts) {
  std::string key;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += "|";
    key += base::ToLowerASCII(std::string(base::TrimUnicodeSpace(parts[i])));
  }
  return key;
}

std::string ttsBindingDescription(const nlohmann::json* binding) {
  if (!binding || !binding->is_object()) return "";
  auto it = binding->find("description");
  if (it == binding->end() || !it->is_string()) return "";
  return std::string(base::TrimUnicodeSpace(it->get<std::string>()));
}

std::vector<std::string> appendTTSVariantExisting(const std::vector<std::string>& base,
                                                  const std::vector<std::string>& further) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& entry) {
    const std::string t(base::TrimUnicodeSpace(entry));
    if (t.empty()) return;
    std::istringstream words(t);
    std::string word, key;
    while (words >> word) {
      if (!key.empty()) key += ' ';
      key += word;
    }
    key = base::ToLowerASCII(key);
    if (!seen.insert(key).second) return;
    out.push_back(t);
  };
  for (const auto& e : base) add(e);
  for (const auto& e : further) add(e);
  return out;
}

bool validTTSPolicyIdentity(const std::string& id) {
  const std::string t(base::TrimUnicodeSpace(id));
  if (t.size() != 4 + 64 || t.rfind("lp1_", 0) != 0) return false;
  for (size_t i = 4; i < t.size(); ++i) {
    const char c = t[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

bool ownerScopeUsable(const gatewayResolveAuthority& a) {
  return a.accountScoped && !base::TrimUnicodeSpace(a.accountID).empty() &&
         !base::TrimUnicodeSpace(a.profileID).empty();
}

}  // namespace

base::Result<ttsVariantReadResult> readTTSVariantsForAuthority(
    const std::shared_ptr<Resolver>& resolver, const std::string& phrase,
    const std::string& personalityID, const gatewayResolveAuthority& authority,
    const std::string& gameID, const std::string& promptHash, const std::string& provider,
    const std::string& responseLocale) {
  if (authority.profileScoped) {
    if (!ownerScopeUsable(authority) ||
        !std::dynamic_pointer_cast<ttsVariantOwnerResolver>(resolver)) {
      return base::Fail(PrivateTTSCacheOwnerUnavailable());
    }
    auto variants =
        CachedTTSVariantsForOwnerOf(resolver, authority.accountID, authority.profileID, phrase,
                                    personalityID, gameID, promptHash, provider, responseLocale);
    if (!variants) return base::Fail(variants.error());
    auto count =
        TTSVariantCountForOwnerOf(resolver, authority.accountID, authority.profileID, phrase,
                                  personalityID, gameID, promptHash, provider, responseLocale);
    if (!count) return base::Fail(count.error());
    return ttsVariantReadResult{std::move(*variants), *count};
  }
  if (!std::dynamic_pointer_cast<ttsVariantResolver>(resolver)) {
    return base::Fail(PrivateTTSCacheOwnerUnavailable());
  }
  return ttsVariantReadResult{
      CachedTTSVariantsForContextOf(resolver, phrase, personalityID, gameID, promptHash, provider),
      TTSVariantCountForContextOf(resolver, phrase, personalityID, gameID, promptHash, provider)};
}

base::Error cacheTTSVariantsForAuthority(
    const std::shared_ptr<Resolver>& resolver, const std::string& phrase,
    const std::string& personalityID, const gatewayResolveAuthority& authority,
    const std::string& gameID, const std::string& promptHash, const std::string& provider,
    const std::string& responseLocale, const std::string& inputPolicyID,
    const std::string& outputPolicyID, const std::vector<std::string>& producerPolicyIDs,
    const std::vector<std::string>& outputProducerPolicyIDs,
    const std::vector<std::string>& variants) {
  if (authority.profileScoped) {
    if (!ownerScopeUsable(authority) ||
        !std::dynamic_pointer_cast<ttsVariantOwnerResolver>(resolver)) {
      return PrivateTTSCacheOwnerUnavailable();
    }
    return CacheTTSVariantsForOwnerOf(resolver, authority.accountID, authority.profileID, phrase,
                                      personalityID, gameID, promptHash, provider, responseLocale,
                                      inputPolicyID, outputPolicyID, producerPolicyIDs,
                                      outputProducerPolicyIDs, variants);
  }
  if (!std::dynamic_pointer_cast<ttsVariantResolver>(resolver)) {
    return PrivateTTSCacheOwnerUnavailable();
  }
  TryCacheTTSVariantsForContext(resolver, phrase, personalityID, gameID, promptHash, provider,
                                responseLocale, inputPolicyID, outputPolicyID, producerPolicyIDs,
                                outputProducerPolicyIDs, variants);
  return {};
}

}  // namespace ombrel::engine
