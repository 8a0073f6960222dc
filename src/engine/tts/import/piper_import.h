// The user's own Piper voices: a model and its config, picked anywhere on the machine, stored
// content-addressed in "tts" of the user's model folder (see piper_import_storage.h), verified
// in full at every load, listed in the imported-voice registry and removed again. Install,
// load and delete run one at a time under one process-wide lock, taken before the registry's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "engine/tts/voices/voice.h"

namespace ombrel::tts {

// Copies the pair into a new import (or finds the same content already stored), registers its
// voices and returns them in speaker order.
base::Result<std::vector<Voice>> InstallImportedPiperVoice(const std::filesystem::path& model_root,
                                                           std::string_view model_path,
                                                           std::string_view config_path);

struct ImportedVoicesLoad {
  std::vector<Voice> voices;  // sorted by ID
  base::Error rejected;       // every stored import refused, joined; none when all loaded
};
// Removes what an interrupted install or delete left behind, verifies every stored import and
// replaces the registry with the voices of those that passed.
ImportedVoicesLoad LoadImportedPiperVoices(const std::filesystem::path& model_root);

// Removes the whole import that a voice ID (any of its speakers) or storage ID names; an import
// refused at load, which the registry does not hold, can be removed by its ID too.
base::Error DeleteImportedPiperVoice(const std::filesystem::path& model_root,
                                     std::string_view voice_id);

// For an engine about to load a voice from folder: when the folder is an import's, verifies it
// again as a load would; other folders pass.
base::Error VerifyImportedVoiceFolder(const std::filesystem::path& folder);

}  // namespace ombrel::tts
