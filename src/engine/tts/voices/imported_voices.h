// The registry of the voices the user imported: a map from voice ID to voice, empty when the
// process starts and guarded by its own reader/writer lock, which is never held while another
// lock is taken. Only records marked UserImported with an ID of the imported form enter it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tts/voices/voice.h"

namespace ombrel::tts {

// "piper-user-" followed by 64 characters 0-9 or a-f.
bool isImportedPiperStorageID(std::string_view id);
// A storage ID, "-s" and a decimal speaker index from 0 to 255 (sign and leading zeros
// accepted), split at the last "-s".
bool isImportedPiperVoiceID(std::string_view id);

// Whether the registry holds the trimmed ID as an imported voice.
bool IsImportedPiperVoice(std::string_view id);
std::optional<Voice> importedVoiceByID(std::string_view id);
// Copies of every registered voice, sorted by ID in byte order.
std::vector<Voice> importedVoiceSnapshot();
// Swaps in a new registry of the qualifying records.
void replaceImportedVoices(const std::vector<Voice>& voices);
// Adds the qualifying records, replacing those with the same ID.
void registerImportedVoices(const std::vector<Voice>& voices);
// Removes every speaker of one import.
void unregisterImportedStorage(std::string_view storage_id);

}  // namespace ombrel::tts
