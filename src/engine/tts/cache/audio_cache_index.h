// "index.json" of the synthesised-audio cache, its tolerant reading (a field of the wrong type
// is left at its zero value and the rest is still taken), its compact encoding (entries in
// ascending key order, fields in declared order) and the rules that bring entries of the
// previous format up to date.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "engine/records/audio_cache_records.h"

namespace ombrel::tts {

using AudioCacheEntries = std::map<std::string, engine::AudioCacheEntry>;

// The entries of an index file; none when it is not a JSON object or its "entries" is neither
// an object nor null (a damaged index). Entries that are not objects are left out.
std::optional<AudioCacheEntries> DecodeAudioCacheIndex(std::string_view json);

// One entry read as tolerantly as the index; none when the value is not an object.
std::optional<engine::AudioCacheEntry> DecodeAudioCacheEntry(std::string_view json);

base::Result<std::string> EncodeAudioCacheIndex(const AudioCacheEntries& entries, int64_t total);
base::Result<std::string> EncodeAudioCacheEntry(const engine::AudioCacheEntry& entry);

struct MigratedIndex {
  AudioCacheEntries entries;
  // Files of dropped entries, each a plain cache file name.
  std::vector<std::string> remove;
};

// Current entries keep their key with a catalogue locale; previous-format (English-only)
// entries move to their current key with the locale "en-US" unless that key is taken;
// variants without an output context, and keys of any other format, are dropped with their
// files. Entries whose file name is not a plain cache file name are dropped, touching no file.
MigratedIndex MigrateAudioCacheEntries(AudioCacheEntries raw);

}  // namespace ombrel::tts
