// How audio devices are named to users and in settings: the ID text of a device's 256-byte
// identifier, which settings store as the chosen device and so must not change across runs.
#pragma once

#include <string>

#include "platform/audio/audio_context.h"

namespace ombrel::audio {

// Lower-case hexadecimal, two digits per byte, up to and including the last non-zero byte;
// at least one byte, so an all-zero identifier gives "00".
std::string DeviceIDText(const platform::AudioDeviceID& id);

}  // namespace ombrel::audio
