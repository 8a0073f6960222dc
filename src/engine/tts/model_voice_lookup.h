// The voice catalogue as the model locator reads it: built-in voices first, then the user's
// imported ones, each with the files the locator checks.
#pragma once

#include "engine/models/voice_config.h"

namespace ombrel::tts {

models::VoiceLookup ModelVoiceLookup();

}  // namespace ombrel::tts
