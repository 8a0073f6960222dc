// How the cached player drives whatever engine it holds: the most capable way the engine
// offers, tested at each call. A cancelled context is checked before the call and, except for
// an engine that reports its own playback start, again after it; a cancellation then replaces
// the engine's own result, so a cancelled utterance never reports success.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "engine/speech_output.h"

namespace ombrel::engine {

// Audio for the cache, through the first of ContextLocalizedTTSSynthesizer,
// LocalizedTTSSynthesizer, ContextTTSSynthesizer, TTSSynthesizer. None (and no call) when the
// engine cannot synthesise: it is then spoken through directly.
base::Result<std::optional<SynthesizedAudio>> SynthesizeThroughEngine(
    const base::Context& ctx, const std::shared_ptr<TTSEngine>& engine, const std::string& text,
    const std::string& voice_id, const std::string& locale);

// Speaks through the first of PlaybackStartingTTSEngine, ContextLocalizedTTSEngine,
// LocalizedTTSEngine, ContextTTSEngine, and finally the plain Speak (which gets no locale).
// Only a PlaybackStartingTTSEngine is handed playback_started.
base::Error SpeakThroughEngine(const base::Context& ctx, const std::shared_ptr<TTSEngine>& engine,
                               const std::string& text, const std::string& voice_id,
                               const std::string& locale, std::function<void()> playback_started);

}  // namespace ombrel::engine
