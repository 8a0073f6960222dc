// The recognisers' tuning overrides from the environment (OMBREL_STT_*). The lookup is handed
// in, so tests set values without touching the process environment.
//
// Values reach the speech runtime, which refuses some settings by returning nothing and ends
// the whole process on others (an unknown decoding method). So a value that does not parse is
// replaced by the default, and one outside the range the runtime accepts is clamped; both are
// logged ("[STT] env_override_ignored ..." / "[STT] env_override_clamped ...").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/folders/folders.h"

namespace ombrel::stt {

// An unset variable and an empty one mean the same here.
using EnvLookup = platform::EnvLookup;

// Reads the process environment.
EnvLookup ProcessEnv();

// The variable's value, "" when unset (or without a lookup).
std::string EnvValue(const EnvLookup& env, std::string_view name);

inline constexpr char kEnvDecodingMethod[] = "OMBREL_STT_DECODING_METHOD";
inline constexpr char kEnvMaxActivePaths[] = "OMBREL_STT_MAX_ACTIVE_PATHS";
inline constexpr char kEnvEnableEndpoint[] = "OMBREL_STT_ENABLE_ENDPOINT";
inline constexpr char kEnvBlankPenalty[] = "OMBREL_STT_BLANK_PENALTY";
inline constexpr char kEnvEnableHotwords[] = "OMBREL_STT_ENABLE_HOTWORDS";
inline constexpr char kEnvDisableHotwords[] = "OMBREL_STT_DISABLE_HOTWORDS";
inline constexpr char kEnvHotwordsScore[] = "OMBREL_STT_HOTWORDS_SCORE";
inline constexpr char kEnvFeedChunkSamples[] = "OMBREL_STT_FEED_CHUNK_SAMPLES";

// The trimmed value as a signed decimal integer (an optional sign, then digits): unset or
// blank gives def silently; text that does not parse gives def with a log line; a value
// outside [min, max] is clamped to it with a log line.
int64_t intEnv(const EnvLookup& env, const std::string& name, int64_t def, int64_t min,
               int64_t max);

// The same for a 32-bit float; infinities and NaN count as not parsing.
float float32Env(const EnvLookup& env, const std::string& name, float def, float min, float max);

}  // namespace ombrel::stt
