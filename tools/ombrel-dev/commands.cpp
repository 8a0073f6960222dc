#include <array>

#include "ombrel-dev/command.h"

namespace ombrel::dev {

std::span<const Command> Commands() {
  static constexpr std::array kCommands{
      Command{"version", "", "print the app and speech runtime versions", RunVersion},
      Command{"vad", "--wav FILE [--model PATH]",
              "print the speech segments that voice-activity detection finds in a 16 kHz mono "
              "16-bit WAV",
              RunVad},
      Command{"devices", "", "list the audio input and output devices, one JSON line each",
              RunDevices},
      Command{"capture", "[--device ID] --seconds N --out FILE.wav",
              "record N seconds from an input device (default: the system's) into a WAV",
              RunCapture},
      Command{"resolve", "--profile FILE --text TEXT [--cache FILE]",
              "resolve an utterance locally against a profile entry of profiles.json and, "
              "optionally, a learned-command cache file",
              RunResolve},
  };
  return kCommands;
}

}  // namespace ombrel::dev
