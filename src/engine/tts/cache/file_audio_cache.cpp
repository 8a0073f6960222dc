#include "engine/tts/cache/file_audio_cache.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/text/ascii.h"
#include "engine/speechlang/speechlang.h"
#include "engine/tts/cache/audio_cache_key.h"
#include "engine/tts/sound/wav.h"
#include "engine/tts/sound/wav_files.h"

namespace ombrel::tts {
namespace {

namespace fs = std::filesystem;
using engine::AudioCacheEntry;

std::string_view Bytes(const std::vector<uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// "84346902c80bf099.wav" keeps its entry in "84346902c80bf099.json".
std::string SidecarName(std::string_view wav_name) {
  return std::string(wav_name.substr(0, wav_name.size() - 4)) + ".json";
}

bool FileExists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The names the cache itself writes: "<16 hex digits>.wav" and its ".json", those names and
// the index with ".partial" (a write a crash left unfinished). Anything else in the folder is
// someone else's and is never removed.
bool IsOwnCacheFileName(std::string_view name) {
  if (name == std::string(kAudioCacheIndexFile) + ".partial") return true;
  if (name.ends_with(".partial")) name.remove_suffix(8);
  if (!name.ends_with(".wav") && !name.ends_with(".json")) return false;
  const std::string_view stem = name.substr(0, name.rfind('.'));
  return stem.size() == 16 && base::IsLowerHex(stem);
}

// The size of a regular file, or none.
std::optional<int64_t> RegularFileSize(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<int64_t>(size);
}

// The plain file names in the folder.
std::vector<std::string> FolderFiles(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(it->path().filename().string());
  }
  return out;
}

// A stored file whose own entry can stand in for a lost index entry.
std::optional<AudioCacheEntry> RecoverEntry(const fs::path& dir, const std::string& name) {
  auto side = ReadFileBytes(dir / SidecarName(name));
  if (!side) return std::nullopt;
  std::optional<AudioCacheEntry> e = DecodeAudioCacheEntry(Bytes(*side));
  if (!e || e->Filename != name) return std::nullopt;
  auto wav = ReadFileBytes(dir / name);
  if (!wav || ValidateCanonicalWAV(*wav)) return std::nullopt;
  e->Size = static_cast<int64_t>(wav->size());
  return e;
}

}  // namespace

base::Result<std::shared_ptr<FileAudioCache>> NewFileAudioCache(const fs::path& dir,
                                                                int64_t max_bytes,
                                                                base::Clock& clock,
                                                                base::RandomSource& random) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Failf("create cache dir: {}", ec.message());
  std::shared_ptr<FileAudioCache> cache(new FileAudioCache(dir, max_bytes, clock, random));
  std::lock_guard lk(cache->mu_);
  cache->LoadLocked();
  return cache;
}

int64_t FileAudioCache::NowUnix() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.WallNow().time_since_epoch())
      .count();
}

void FileAudioCache::LoadLocked() {
  AudioCacheEntries raw;
  bool save = false;
  if (auto index = ReadFileBytes(dir_ / kAudioCacheIndexFile)) {
    // A damaged index is replaced at once; its entries come back from the files below.
    if (auto decoded = DecodeAudioCacheIndex(Bytes(*index))) raw = std::move(*decoded);
    save = true;
  }
  std::set<std::string> named;
  for (const auto& [key, e] : raw) named.insert(e.Filename);
  for (const std::string& name : FolderFiles(dir_)) {
    if (!IsPlainCacheFileName(name) || named.contains(name)) continue;
    std::optional<AudioCacheEntry> e = RecoverEntry(dir_, name);
    if (!e || raw.contains(e->Key)) continue;
    named.insert(name);
    raw.emplace(e->Key, std::move(*e));
    save = true;
  }

  MigratedIndex migrated = MigrateAudioCacheEntries(std::move(raw));
  entries_.clear();
  total_size_ = 0;
  std::set<std::string> kept;
  for (auto& [key, e] : migrated.entries) {
    // The sizes on disk, not the index's: an index that understates them would let the folder
    // outgrow the maximum. An entry whose audio is gone goes too, and so does a bare header
    // that an earlier version stored for an empty reply: it would be replayed as silence.
    const std::optional<int64_t> size = RegularFileSize(PathOf(e.Filename));
    if (!size || *size <= static_cast<int64_t>(kWAVHeaderSize)) {
      save = true;
      continue;
    }
    if (*size != e.Size) save = true;
    e.Size = *size;
    // Entries migrated from the previous format have no file of their own yet; without one a
    // later damaged index would lose them.
    const fs::path side = PathOf(SidecarName(e.Filename));
    if (!FileExists(side)) {
      if (auto bytes = EncodeAudioCacheEntry(e)) {
        static_cast<void>(WriteFileBytes(side, Bytes(*bytes)));
      }
    }
    total_size_ += e.Size;
    kept.insert(e.Filename);
    kept.insert(SidecarName(e.Filename));
    entries_.emplace(key, std::move(e));
  }
  for (const std::string& name : migrated.remove) {
    if (!kept.contains(name)) RemoveFilesLocked(name);
  }
  // Files of ours that no entry names would escape the size limit for ever: audio, entries,
  // and writes a crash left unfinished.
  for (const std::string& name : FolderFiles(dir_)) {
    if (kept.contains(name) || !IsOwnCacheFileName(name)) continue;
    std::error_code ec;
    fs::remove(dir_ / name, ec);
    save = true;
  }
  if (total_size_ > max_bytes_) {
    EvictLocked();  // saves
    return;
  }
  if (save) SaveLocked();
}

void FileAudioCache::SaveLocked() {
  auto bytes = EncodeAudioCacheIndex(entries_, total_size_);
  if (!bytes) return;  // the index in memory stays authoritative; the next save tries again
  // Renamed into place, so a crash never leaves half an index. Not flushed to disk: every hit
  // saves, and an index lost to a power cut is rebuilt from the entries beside the files.
  static_cast<void>(WriteFileBytes(dir_ / kAudioCacheIndexFile, Bytes(*bytes)));
}

void FileAudioCache::RemoveFilesLocked(const std::string& filename) {
  std::error_code ec;
  fs::remove(PathOf(filename), ec);
  fs::remove(PathOf(SidecarName(filename)), ec);
}

void FileAudioCache::EraseLocked(AudioCacheEntries::iterator it) {
  RemoveFilesLocked(it->second.Filename);
  total_size_ -= it->second.Size;
  entries_.erase(it);
}

std::string FileAudioCache::Get(const std::string& text, const std::string& voice_id,
                                const std::string& voice_settings_signature,
                                const std::string& personality_id,
                                const std::string& speech_locale) {
  std::lock_guard lk(mu_);
  const std::string key = AudioCacheKey(
      {text, voice_id, voice_settings_signature, personality_id, speech_locale}, {});
  auto it = entries_.find(key);
  if (it == entries_.end()) return "";
  const fs::path path = PathOf(it->second.Filename);
  if (!FileExists(path)) {
    total_size_ -= it->second.Size;
    entries_.erase(it);  // written with the next save
    return "";
  }
  it->second.LastAccessed = NowUnix();
  SaveLocked();
  return path.string();
}

engine::AudioCacheHit FileAudioCache::GetVariant(
    const std::string& text, const std::string& voice_id,
    const std::string& voice_settings_signature, const std::string& personality_id,
    const std::string& speech_locale, const std::string& output_context_id,
    const std::string& output_policy_id, const std::vector<std::string>& producer_policy_ids) {
  std::lock_guard lk(mu_);
  const AudioCacheIdentity id{text, voice_id, voice_settings_signature, personality_id,
                              speech_locale};
  const std::string prefix = AudioCacheKeyPrefix(id);
  const std::string primary = AudioCacheKey(id, {});
  std::vector<AudioCacheEntry*> candidates;
  for (auto& [key, e] : entries_) {
    bool usable;
    if (key == primary) {
      usable = e.VariantIndex == 0;
    } else {
      usable = key.starts_with(prefix) && e.VariantIndex >= 1 && !e.OutputContextID.empty() &&
               e.OutputContextID == output_context_id && !e.OutputPolicyID.empty() &&
               !e.ProducerPolicyID.empty() && e.OutputPolicyID == output_policy_id &&
               std::find(producer_policy_ids.begin(), producer_policy_ids.end(),
                         e.ProducerPolicyID) != producer_policy_ids.end();
    }
    if (usable && FileExists(PathOf(e.Filename))) candidates.push_back(&e);
  }
  if (candidates.empty()) return {};
  auto pick = random_.UniformInt(candidates.size());
  AudioCacheEntry* chosen = candidates[pick ? *pick : 0];
  chosen->LastAccessed = NowUnix();
  SaveLocked();
  return {PathOf(chosen->Filename).string(), chosen->VariantIndex == 0};
}

base::Error FileAudioCache::Put(const std::string& text, const std::string& voice_id,
                                const std::string& voice_settings_signature,
                                const std::string& personality_id,
                                const std::string& speech_locale,
                                const std::vector<uint8_t>& audio,
                                const engine::AudioCacheVariant& variant) {
  if (variant.Index >= 1 && (variant.OutputContextID.empty() || variant.OutputPolicyID.empty() ||
                             variant.ProducerPolicyID.empty())) {
    return base::Error::Format(
        "cache alternate variant {}: output context, policy and producer IDs are required",
        variant.Index);
  }
  // Audio that cannot be played, or holds no samples, must never be stored and offered again.
  if (base::Error err = ValidateCanonicalWAV(audio)) return base::Wrap(err, "cache wav");

  std::lock_guard lk(mu_);
  const AudioCacheIdentity id{text, voice_id, voice_settings_signature, personality_id,
                              speech_locale};
  const std::string key = AudioCacheKey(id, variant);
  const std::string filename = AudioCacheFileName(key);
  if (base::Error err = WriteFileBytes(PathOf(filename), audio)) {
    return base::Wrap(err, "write cache file");
  }
  if (auto it = entries_.find(key); it != entries_.end()) {
    total_size_ -= it->second.Size;
    if (it->second.Filename != filename) RemoveFilesLocked(it->second.Filename);
  }
  AudioCacheEntry e;
  e.Key = key;
  e.Text = AudioCacheText(text);
  e.Filename = filename;
  e.Size = static_cast<int64_t>(audio.size());
  e.LastAccessed = NowUnix();
  e.VoiceID = voice_id;
  e.VoiceSettingsSignature = voice_settings_signature;
  e.PersonalityID = personality_id;
  e.SpeechLocale = speechlang::Locale(speech_locale);
  e.VariantIndex = variant.Index;
  e.OutputContextID = variant.OutputContextID;
  e.OutputPolicyID = variant.OutputPolicyID;
  e.ProducerPolicyID = variant.ProducerPolicyID;
  total_size_ += e.Size;
  // The entry's own copy lets a damaged index be rebuilt; without it the audio still works.
  if (auto side = EncodeAudioCacheEntry(e)) {
    static_cast<void>(WriteFileBytes(PathOf(SidecarName(filename)), Bytes(*side)));
  }
  entries_[key] = std::move(e);
  SaveLocked();
  if (total_size_ > max_bytes_) EvictLocked();
  return {};
}

base::Error FileAudioCache::Evict() {
  std::lock_guard lk(mu_);
  EvictLocked();
  return {};
}

void FileAudioCache::EvictLocked() {
  std::vector<AudioCacheEntries::iterator> order;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) order.push_back(it);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a->second.LastAccessed < b->second.LastAccessed;
  });
  for (auto it : order) {
    if (total_size_ <= max_bytes_) break;
    EraseLocked(it);
  }
  SaveLocked();
}

base::Error FileAudioCache::Remove(const std::string& path) {
  std::lock_guard lk(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (PathOf(it->second.Filename).string() == path) {
      EraseLocked(it);
      SaveLocked();
      break;
    }
  }
  return {};
}

std::vector<AudioCacheEntry> FileAudioCache::GetRecentEntries(int64_t limit, int64_t since) {
  std::lock_guard lk(mu_);
  std::vector<AudioCacheEntry> out;
  for (const auto& [key, e] : entries_) {
    if (e.LastAccessed >= since) out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.LastAccessed > b.LastAccessed;
  });
  out.resize(std::min<size_t>(out.size(), static_cast<size_t>(std::max<int64_t>(limit, 0))));
  return out;
}

base::Error FileAudioCache::Clear() {
  std::lock_guard lk(mu_);
  for (const auto& [key, e] : entries_) RemoveFilesLocked(e.Filename);
  entries_.clear();
  total_size_ = 0;
  SaveLocked();
  return {};
}

engine::AudioCache::CacheStats FileAudioCache::Stats() {
  std::lock_guard lk(mu_);
  return {total_size_, static_cast<int64_t>(entries_.size())};
}

}  // namespace ombrel::tts
