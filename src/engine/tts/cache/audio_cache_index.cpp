#include "engine/tts/cache/audio_cache_index.h"

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "engine/speechlang/speechlang.h"
#include "engine/tts/cache/audio_cache_key.h"

namespace ombrel::tts {
namespace {

using engine::AudioCacheEntry;
using nlohmann::json;

void TakeString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) out = it->get<std::string>();
}

void TakeInt(const json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<int64_t>();
  } else if (it->is_number_unsigned() && it->get<uint64_t>() <= INT64_MAX) {
    out = static_cast<int64_t>(it->get<uint64_t>());
  }
}

std::optional<AudioCacheEntry> EntryOf(const json& v) {
  if (!v.is_object()) return std::nullopt;
  AudioCacheEntry e;
  TakeString(v, "key", e.Key);
  TakeString(v, "text", e.Text);
  TakeString(v, "filename", e.Filename);
  TakeInt(v, "size", e.Size);
  TakeInt(v, "lastAccessed", e.LastAccessed);
  TakeString(v, "voiceID", e.VoiceID);
  TakeString(v, "voiceSettingsSignature", e.VoiceSettingsSignature);
  TakeString(v, "personalityID", e.PersonalityID);
  TakeString(v, "speechLocale", e.SpeechLocale);
  TakeInt(v, "variantIndex", e.VariantIndex);
  TakeString(v, "outputContextID", e.OutputContextID);
  TakeString(v, "outputPolicyID", e.OutputPolicyID);
  TakeString(v, "producerPolicyID", e.ProducerPolicyID);
  return e;
}

bool StaleVariant(const AudioCacheEntry& e) {
  return e.VariantIndex >= 1 && e.OutputContextID.empty();
}

}  // namespace

std::optional<AudioCacheEntries> DecodeAudioCacheIndex(std::string_view text) {
  json doc = base::ParseJson(text);
  if (!doc.is_object()) return std::nullopt;
  AudioCacheEntries out;
  auto it = doc.find("entries");
  if (it == doc.end() || it->is_null()) return out;
  if (!it->is_object()) return std::nullopt;
  for (const auto& [key, value] : it->items()) {
    if (auto e = EntryOf(value)) out.emplace(key, std::move(*e));
  }
  return out;
}

std::optional<AudioCacheEntry> DecodeAudioCacheEntry(std::string_view text) {
  return EntryOf(base::ParseJson(text));
}

base::Result<std::string> EncodeAudioCacheIndex(const AudioCacheEntries& entries, int64_t total) {
  base::JsonWriter w;
  w.BeginObject().Key("entries").BeginObject();
  for (const auto& [key, entry] : entries) {  // the map keeps ascending byte order
    w.Key(key);
    engine::WriteJson(w, entry);
  }
  w.EndObject().IntField("totalSize", total).EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeAudioCacheEntry(const AudioCacheEntry& entry) {
  base::JsonWriter w;
  engine::WriteJson(w, entry);
  return w.Finish();
}

MigratedIndex MigrateAudioCacheEntries(AudioCacheEntries raw) {
  MigratedIndex out;
  auto drop = [&](const AudioCacheEntry& e) {
    if (IsPlainCacheFileName(e.Filename)) out.remove.push_back(e.Filename);
  };
  // Current entries first, so that a migrated entry never takes a current one's key.
  for (auto& [key, e] : raw) {
    if (!key.starts_with(kAudioCacheKeyPrefix)) continue;
    if (!IsPlainCacheFileName(e.Filename)) continue;
    if (StaleVariant(e)) {
      drop(e);
      continue;
    }
    e.Key = key;
    e.SpeechLocale = speechlang::Locale(e.SpeechLocale);
    out.entries.emplace(key, std::move(e));
  }
  for (auto& [key, e] : raw) {
    if (key.starts_with(kAudioCacheKeyPrefix)) continue;
    if (!IsPlainCacheFileName(e.Filename)) continue;
    if (StaleVariant(e) || !key.starts_with(kAudioCacheV3KeyPrefix)) {
      drop(e);
      continue;
    }
    const std::string next = AudioCacheKey(
        {e.Text, e.VoiceID, e.VoiceSettingsSignature, e.PersonalityID, "en"},
        {e.VariantIndex, e.OutputContextID, e.OutputPolicyID, e.ProducerPolicyID});
    if (auto taken = out.entries.find(next); taken != out.entries.end()) {
      if (taken->second.Filename != e.Filename) drop(e);
      continue;
    }
    e.Key = next;
    e.SpeechLocale = "en-US";
    out.entries.emplace(next, std::move(e));
  }
  return out;
}

}  // namespace ombrel::tts
