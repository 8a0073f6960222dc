// The streaming recogniser's configuration: the settings read from the environment and the
// native configuration built from them and the model folder.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/error.h"
#include "engine/stt/stt_env.h"
#include "sherpa/c_api.h"

namespace ombrel::stt {

inline constexpr char kGreedySearch[] = "greedy_search";
inline constexpr char kModifiedBeamSearch[] = "modified_beam_search";

// The environment's tuning values, each already defaulted, clamped or ignored (stt_env.h).
struct OnlineRecognizerSettings {
  std::string decoding_method = kModifiedBeamSearch;
  int32_t max_active_paths = 4;
  int32_t enable_endpoint = 1;
  float blank_penalty = 0;
  bool hotwords = false;
  float hotwords_score = 2;
};

// Read anew at every configuration build.
OnlineRecognizerSettings readOnlineRecognizerSettings(const EnvLookup& env);

// The native configuration and the texts it points into. Native() is valid while this object
// lives unchanged.
struct OnlineRecognizerConfig {
  std::string encoder, decoder, joiner, tokens;
  std::string provider;
  OnlineRecognizerSettings settings;
  std::string hotwords_buf;  // empty when hotwords are off

  SherpaOnnxOnlineRecognizerConfig Native() const;
};

// Model paths are the folder, "/" and the file name, as the model set is laid out.
OnlineRecognizerConfig newOnlineRecognizerConfig(const std::string& model_dir, bool use_gpu,
                                                 const EnvLookup& env);

// The folder's files, checked before the runtime sees them (model_check.h).
base::Error CheckOnlineModelFiles(const OnlineRecognizerConfig& config);

}  // namespace ombrel::stt
