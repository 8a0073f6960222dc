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
      Command{"kws", "--keywords PHRASE [--profile PHRASE] --wav FILE [--model DIR]",
              "print the wake words (system, profile) spotted in a 16 kHz mono 16-bit WAV",
              RunKws},
      Command{"devices", "", "list the audio input and output devices, one JSON line each",
              RunDevices},
      Command{"capture", "[--device ID] --seconds N --out FILE.wav",
              "record N seconds from an input device (default: the system's) into a WAV",
              RunCapture},
      Command{"stt", "--wav FILE [--processor ID] [--lang TAG] [--models DIR]",
              "print the final transcript of a 16 kHz mono 16-bit WAV from one recognition "
              "processor",
              RunStt},
      Command{"listen", "--wav F [--wake-word W] [--ptt-script FILE] [--models DIR]",
              "run the voice pipeline over a WAV and print every engine event as a JSON line",
              RunListen},
  };
  return kCommands;
}

}  // namespace ombrel::dev
