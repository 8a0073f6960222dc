// Interfaces of the local command resolver. A resolver implements Resolver and may offer any
// of the capabilities below, which the pipeline asks for at each use (see capabilities.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/gateway/records/records.h"
#include "engine/records/resolve_result.h"

namespace ombrel::engine {

class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual void CacheTTS(const std::string& phrase, const std::string& personality_id,
                        const std::string& game_id, const std::vector<std::string>& spoken_texts) = 0;
  virtual ResolveResult Resolve(const std::string& utterance, const std::string& profile_id,
                                const std::string& binding_set_id) = 0;
};

class ContextualResolver {
 public:
  virtual ~ContextualResolver() = default;
  virtual ResolveResult ResolveWithContext(const std::string& utterance,
                                           const std::string& profile_id,
                                           const std::string& binding_set_id,
                                           const ResolveContext& context) = 0;
};

class ExactManualResolver {
 public:
  virtual ~ExactManualResolver() = default;
  virtual ResolveResult ResolveExactManual(const std::string& utterance,
                                           const std::string& profile_id,
                                           const std::string& binding_set_id) = 0;
};

class ManualOnlyResolver {
 public:
  virtual ~ManualOnlyResolver() = default;
  virtual ResolveResult ResolveManualOnly(const std::string& utterance,
                                          const std::string& profile_id,
                                          const std::string& binding_set_id) = 0;
};

class ManualCommandReadinessResolver {
 public:
  virtual ~ManualCommandReadinessResolver() = default;
  virtual bool HasExecutableManualCommand(
      const std::string& profile_id, const std::function<bool(const ResolveResult&)>& executable) = 0;
};

class SpeechLocaleResolver {
 public:
  virtual ~SpeechLocaleResolver() = default;
  virtual void SetSpeechLocales(const std::string& speech_locale,
                                const std::string& response_locale) = 0;
};

// The four fields of the current resolve-policy snapshot; all empty when the policy is cleared.
class resolvePolicySetter {
 public:
  virtual ~resolvePolicySetter() = default;
  virtual void SetResolvePolicy(const std::string& input_policy_id,
                                const std::string& output_policy_id,
                                const std::vector<std::string>& producer_policy_ids,
                                const std::vector<std::string>& output_producer_policy_ids) = 0;
};

class PrivateCacheSelectionCommitter {
 public:
  virtual ~PrivateCacheSelectionCommitter() = default;
  // True only when a starter-generated entry was promoted.
  virtual bool CommitSelectedPrivateCacheEntry(const std::string& profile_id,
                                               const std::string& binding_set_id,
                                               const ResolveResult& result) = 0;
};

class ttsVariantContextSetter {
 public:
  virtual ~ttsVariantContextSetter() = default;
  virtual void SetTTSVariantContext(const std::string& personality_prompt,
                                    const std::string& speech_provider,
                                    const std::string& response_locale,
                                    bool allow_longer_responses) = 0;
};

class ttsVariantResolver {
 public:
  virtual ~ttsVariantResolver() = default;
  virtual void CacheTTSVariantsForContext(
      const std::string& phrase, const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& provider,
      const std::string& response_locale, const std::string& input_policy_id,
      const std::string& output_policy_id, const std::vector<std::string>& producer_policy_ids,
      const std::vector<std::string>& output_producer_policy_ids,
      const std::vector<std::string>& variants) = 0;
  virtual std::vector<std::string> CachedTTSVariantsForContext(
      const std::string& phrase, const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& provider) = 0;
  virtual int64_t TTSVariantCountForContext(const std::string& phrase,
                                            const std::string& personality_id,
                                            const std::string& game_id,
                                            const std::string& personality_prompt_hash,
                                            const std::string& provider) = 0;
};

class ttsVariantOwnerResolver {
 public:
  virtual ~ttsVariantOwnerResolver() = default;
  virtual base::Error CacheTTSVariantsForOwner(
      const std::string& account_id, const std::string& profile_id, const std::string& phrase,
      const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& provider,
      const std::string& response_locale, const std::string& input_policy_id,
      const std::string& output_policy_id, const std::vector<std::string>& producer_policy_ids,
      const std::vector<std::string>& output_producer_policy_ids,
      const std::vector<std::string>& variants) = 0;
  virtual base::Result<std::vector<std::string>> CachedTTSVariantsForOwner(
      const std::string& account_id, const std::string& profile_id, const std::string& phrase,
      const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& provider,
      const std::string& response_locale) = 0;
  virtual base::Result<int64_t> TTSVariantCountForOwner(
      const std::string& account_id, const std::string& profile_id, const std::string& phrase,
      const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& provider,
      const std::string& response_locale) = 0;
};

// Capability of the learned-rule store (the resolver implements it).
class learnedRuleStoreWithTTSContext {
 public:
  virtual ~learnedRuleStoreWithTTSContext() = default;
  virtual base::Error SaveLearnedRuleWithTTSContext(
      const std::string& profile_id, const gateway::NewRule& rule,
      const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& speech_provider,
      const std::string& response_locale) = 0;
};

// The pipeline's quick-react policy.
class QuickReactEvaluator {
 public:
  virtual ~QuickReactEvaluator() = default;
  virtual bool Qualifies(const ResolveResult& result, bool flag) = 0;
};

}  // namespace ombrel::engine
