#include "engine/resolver/sealed/simple_tts_text_cache.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "base/text/trim.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/crypto/sha256.h"
#include "engine/commandtext/command_text.h"
#include "engine/resolver/learned/cache_locale.h"
#include "engine/resolver/resolver_errors.h"
#include "engine/resolver/sealed/sealed_bytes.h"
#include "base/text/unicode.h"
#include "base/text/split.h"

namespace ombrel::resolver {
namespace {

namespace fs = std::filesystem;


}  // namespace

std::optional<std::map<std::string, std::vector<std::string>>> decodeTTSTextFile(
    std::string_view data) {
  auto j = base::ParseJson(data);
  if (!j.is_object()) return std::nullopt;
  std::map<std::string, std::vector<std::string>> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it->is_null()) {
      out[it.key()];
      continue;
    }
    if (!it->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& t : *it) {
      if (!t.is_string()) return std::nullopt;
      texts.push_back(t.get<std::string>());
    }
    out[it.key()] = std::move(texts);
  }
  return out;
}

TTSVariantContext normalizeTTSVariantContext(const TTSVariantContext& c) {
  TTSVariantContext n;
  n.PersonalityID = std::string(base::TrimUnicodeSpace(c.PersonalityID));
  n.GameID = std::string(base::TrimUnicodeSpace(c.GameID));
  n.PersonalityPromptHash = std::string(base::TrimUnicodeSpace(c.PersonalityPromptHash));
  n.Provider = normalizeTTSProvider(c.Provider);
  n.ResponseLocale = cacheSpeechLocale(c.ResponseLocale);
  n.InputPolicyID = std::string(base::TrimUnicodeSpace(c.InputPolicyID));
  n.OutputPolicyID = std::string(base::TrimUnicodeSpace(c.OutputPolicyID));
  n.ProducerAuthorityID = std::string(base::TrimUnicodeSpace(c.ProducerAuthorityID));
  return n;
}

bool ttsVariantContextComplete(const TTSVariantContext& n) {
  return !n.InputPolicyID.empty() && !n.OutputPolicyID.empty() && !n.ProducerAuthorityID.empty();
}

std::string ttsTextKey(std::string_view canonical_phrase, const TTSVariantContext& n) {
  return fmt::format("{}{}|{}|{}|{}|{}|{}|{}|{}|{}", kTTSKeyPrefix, base::Sha256Hex(canonical_phrase),
                     n.InputPolicyID, n.ResponseLocale, n.OutputPolicyID, n.ProducerAuthorityID,
                     n.GameID, n.PersonalityID, n.PersonalityPromptHash, n.Provider);
}

std::string ttsVariantDedupeKey(std::string_view text) {
  std::string joined;
  for (std::string_view w : base::Fields(text)) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  return base::ToLowerSimple(joined);
}

std::vector<std::string> appendTTSVariants(const std::vector<std::string>& existing,
                                           const std::vector<std::string>& added) {
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (const auto* list : {&existing, &added}) {
    for (const std::string& text : *list) {
      if (out.size() >= kMaxTTSVariants) return out;
      std::string_view t = base::TrimUnicodeSpace(text);
      if (t.empty()) continue;
      std::string form = ttsVariantDedupeKey(t);
      if (std::find(seen.begin(), seen.end(), form) != seen.end()) continue;
      seen.push_back(std::move(form));
      out.emplace_back(t);
    }
  }
  return out;
}

SimpleTTSTextCache::SimpleTTSTextCache(std::shared_ptr<scopedCacheFiles> files, WriteFile write)
    : files_(files ? std::move(files) : newScopedCacheFiles()),
      write_(write ? std::move(write)
                   : WriteFile([](const fs::path& p, std::string_view b) {
                       return atomicWritePrivateFile(p, b);
                     })),
      pick_(std::random_device{}()) {}

std::shared_ptr<SimpleTTSTextCache> NewSimpleTTSTextCache(
    std::vector<std::shared_ptr<DeviceIDProvider>> providers) {
  return std::make_shared<SimpleTTSTextCache>(
      newScopedCacheFiles(providers.empty() ? nullptr : providers.front()));
}

base::Result<SimpleTTSTextCache::ttsScopeState*> SimpleTTSTextCache::loadLocked(
    const CacheOwnerScope& scope) {
  if (!scope.valid()) return base::Fail(CacheOwnerScopeRequired());
  if (base::Error err = flushDirtyLocked()) {
    base::Logf("resolver: private TTS cache retry remains pending: {}", err);
  }
  const std::string map_key = scope.mapKey();
  if (auto it = states_.find(map_key); it != states_.end()) {
    current_ = it->second.get();
    return current_;
  }

  TRY(files_->removeLegacyTTS());
  fs::path path = TRY(files_->filePath(scope, kTTSTextPurpose, kTTSTextSuffix));
  auto sealed = readPrivateFile(path);
  if (!sealed) return base::Fail(base::Wrap(sealed.error(), "read private TTS cache"));
  auto state = std::make_unique<ttsScopeState>();
  state->scope = scope;
  if (sealed->has_value()) {
    std::string key = TRY(files_->encryptionKey(scope, kTTSTextPurpose));
    auto plain = decryptGCM(key, **sealed);
    auto texts = plain ? decodeTTSTextFile(*plain) : std::nullopt;
    if (!texts) {
      // Unreadable private texts are dropped, not trusted.
      std::error_code ec;
      fs::remove(path, ec);
    } else {
      for (auto it = texts->begin(); it != texts->end();) {
        if (it->first.starts_with(kTTSKeyPrefix)) {
          ++it;
        } else {
          it = texts->erase(it);
          state->dirty = true;  // written without the old keys at the next write
        }
      }
      state->data = std::move(*texts);
    }
  }
  current_ = state.get();
  states_.emplace(map_key, std::move(state));
  return current_;
}

base::Error SimpleTTSTextCache::saveStateLocked(ttsScopeState* state) {
  if (!state || !state->scope.valid()) return base::Error::New("valid loaded TTS cache scope required");
  if (!state->dirty) return {};
  base::JsonWriter w;
  w.BeginObject();
  for (const auto& [key, texts] : state->data) {
    w.Key(key);
    w.BeginArray();
    for (const std::string& t : texts) w.String(t);
    w.EndArray();
  }
  w.EndObject();
  auto json = w.Finish();
  if (!json) return base::Wrap(json.error(), "marshal private TTS cache");
  std::string key = TRY(files_->encryptionKey(state->scope, kTTSTextPurpose));
  auto sealed = encryptGCM(key, *json);
  if (!sealed) return base::Wrap(sealed.error(), "encrypt private TTS cache");
  fs::path path = TRY(files_->filePath(state->scope, kTTSTextPurpose, kTTSTextSuffix));
  TRY(write_(path, *sealed));
  state->dirty = false;
  return {};
}

base::Error SimpleTTSTextCache::flushDirtyLocked() {
  std::vector<base::Error> errs;
  for (auto& [key, state] : states_) {
    if (!state->dirty) continue;
    errs.push_back(base::Wrap(saveStateLocked(state.get()), "persist private TTS scope"));
  }
  return base::Join(std::move(errs));
}

const std::vector<std::string>* SimpleTTSTextCache::findLocked(const CacheOwnerScope& scope,
                                                               std::string_view phrase,
                                                               const TTSVariantContext& context) {
  if (closing_) return nullptr;
  std::string canonical = commandtext::Canonical(phrase);
  TTSVariantContext n = normalizeTTSVariantContext(context);
  if (canonical.empty() || !ttsVariantContextComplete(n)) return nullptr;
  auto state = loadLocked(scope);
  if (!state) return nullptr;
  auto it = (*state)->data.find(ttsTextKey(canonical, n));
  if (it == (*state)->data.end() || it->second.empty()) return nullptr;
  return &it->second;
}

std::string SimpleTTSTextCache::Get(const CacheOwnerScope& scope, std::string_view phrase,
                                    const TTSVariantContext& context) {
  std::lock_guard lock(mu_);
  const auto* texts = findLocked(scope, phrase, context);
  if (!texts) return {};
  if (texts->size() == 1) return texts->front();
  std::uniform_int_distribution<size_t> pick(0, texts->size() - 1);
  return (*texts)[pick(pick_)];
}

std::vector<std::string> SimpleTTSTextCache::GetAll(const CacheOwnerScope& scope,
                                                    std::string_view phrase,
                                                    const TTSVariantContext& context) {
  std::lock_guard lock(mu_);
  const auto* texts = findLocked(scope, phrase, context);
  return texts ? *texts : std::vector<std::string>{};
}

int64_t SimpleTTSTextCache::VariantCount(const CacheOwnerScope& scope, std::string_view phrase,
                                         const TTSVariantContext& context) {
  std::lock_guard lock(mu_);
  const auto* texts = findLocked(scope, phrase, context);
  return texts ? int64_t(texts->size()) : 0;
}

base::Error SimpleTTSTextCache::Load(const CacheOwnerScope& scope) {
  std::lock_guard lock(mu_);
  if (closing_) return ErrResolverCacheClosed();
  auto state = loadLocked(scope);
  return state ? base::Error() : state.error();
}

base::Error SimpleTTSTextCache::Put(const CacheOwnerScope& scope, std::string_view phrase,
                                    const TTSVariantContext& context,
                                    const std::vector<std::string>& texts) {
  TTSVariantContext n = normalizeTTSVariantContext(context);
  std::string canonical = commandtext::Canonical(phrase);
  if (texts.empty() || canonical.empty() || !ttsVariantContextComplete(n)) return {};
  std::lock_guard lock(mu_);
  if (closing_) return ErrResolverCacheClosed();
  ttsScopeState* state = TRY(loadLocked(scope));
  const std::string key = ttsTextKey(canonical, n);
  std::vector<std::string> stored;
  if (auto it = state->data.find(key); it != state->data.end()) stored = it->second;
  std::vector<std::string> merged = appendTTSVariants(stored, texts);
  if (merged.empty()) return {};
  if (merged != stored) {
    state->data[key] = std::move(merged);
    state->dirty = true;
  }
  return saveStateLocked(state);
}

base::Error SimpleTTSTextCache::DeletePhrase(const CacheOwnerScope& scope, std::string_view phrase,
                                             std::string_view input_policy_id) {
  std::string canonical = commandtext::Canonical(phrase);
  if (canonical.empty()) return {};
  std::lock_guard lock(mu_);
  if (closing_) return ErrResolverCacheClosed();
  ttsScopeState* state = TRY(loadLocked(scope));
  std::string_view policy = base::TrimUnicodeSpace(input_policy_id);
  if (policy.empty()) return {};
  const std::string prefix =
      fmt::format("{}{}|{}|", kTTSKeyPrefix, base::Sha256Hex(canonical), policy);
  bool deleted = false;
  for (auto it = state->data.lower_bound(prefix);
       it != state->data.end() && it->first.starts_with(prefix);) {
    it = state->data.erase(it);
    deleted = true;
  }
  if (!deleted) return {};
  state->dirty = true;
  return saveStateLocked(state);
}

base::Error SimpleTTSTextCache::Close() {
  std::lock_guard lock(mu_);
  closing_ = true;
  return flushDirtyLocked();
}

}  // namespace ombrel::resolver
