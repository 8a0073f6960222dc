// The fixed list of voices the system offers, in its fixed order (row 1 is the system's
// default voice), followed by the voices the user imported. A voice is found by its ID first
// among the built-in voices, then among the imported ones. Every voice handed out is a copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tts/voices/voice.h"

namespace ombrel::tts {

inline constexpr size_t kBuiltInVoiceCount = 23;
inline constexpr char kDefaultVoiceID[] = "piper-amy-medium";

// The built-in voices in catalogue order.
const std::vector<Voice>& BuiltInVoices();

// Copies of the built-in voices, then the imported ones (sorted by ID).
std::vector<Voice> GetAllVoices();

// The voice with exactly this ID: built-in first, then imported.
std::optional<Voice> GetVoice(std::string_view id);

// The locale a preview is spoken in: the requested language's catalogue locale when one is
// requested, else that of the voice's first language; "en-US" when neither names one.
std::string VoicePreviewLocale(const Voice* voice, std::string_view requested_language);
// The catalogue greeting of the preview locale's language.
std::string VoicePreviewTextForLanguage(const Voice* voice, std::string_view requested_language);

// The part of a voice's settings signature that changes with its model, so that cached audio
// of an older model is never reused; empty for no voice.
std::string VoiceImplementationSignature(const Voice* voice);

}  // namespace ombrel::tts
