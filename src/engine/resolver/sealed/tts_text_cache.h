// The private speech-text cache as the resolver uses it: reply texts per owner, phrase and
// speaking context. The sealed-file implementation lives beside it; tests use fakes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::resolver {

// The speaking context a reply text belongs to.
struct TTSVariantContext {
  std::string PersonalityID{};
  std::string GameID{};
  std::string PersonalityPromptHash{};
  std::string Provider{};
  std::string ResponseLocale{};
  std::string InputPolicyID{};
  std::string OutputPolicyID{};
  std::string ProducerAuthorityID{};
};

class TTSTextCache {
 public:
  virtual ~TTSTextCache() = default;
  // Writes what is still unwritten; afterwards every change fails with
  // ErrResolverCacheClosed() and the readers find nothing.
  virtual base::Error Close() = 0;
  // Removes every stored text of the phrase under the input policy.
  virtual base::Error DeletePhrase(const CacheOwnerScope& scope, std::string_view phrase,
                                   std::string_view input_policy_id) = 0;
  // One stored text (chosen at random among several), or "".
  virtual std::string Get(const CacheOwnerScope& scope, std::string_view phrase,
                          const TTSVariantContext& context) = 0;
  virtual std::vector<std::string> GetAll(const CacheOwnerScope& scope, std::string_view phrase,
                                          const TTSVariantContext& context) = 0;
  virtual int64_t VariantCount(const CacheOwnerScope& scope, std::string_view phrase,
                               const TTSVariantContext& context) = 0;
  // Makes the owner current, reading its file the first time.
  virtual base::Error Load(const CacheOwnerScope& scope) = 0;
  virtual base::Error Put(const CacheOwnerScope& scope, std::string_view phrase,
                          const TTSVariantContext& context,
                          const std::vector<std::string>& texts) = 0;
};

// SHA-256 of the trimmed text as 64 hexadecimal digits; "" for a blank text.
std::string ttsVariantPromptHash(std::string_view text);
// The prompt hash of a speaking context: the prompt, the longer-replies marker and, for a
// language other than English, the locale marker.
std::string ttsVariantContextPromptHash(std::string_view personality_prompt,
                                        std::string_view response_locale, bool allow_longer);
// The hash of the two producer lists (trimmed, sorted, without duplicates); "" when either
// list has no non-blank ID.
std::string ttsProducerMembershipHash(const std::vector<std::string>& producer_policy_ids,
                                      const std::vector<std::string>& output_producer_policy_ids);
// Trimmed and lower-cased; "default" when empty.
std::string normalizeTTSProvider(std::string_view provider);

}  // namespace ombrel::resolver
