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
      Command{"gateway", "--url URL resolve --text T --profile F.json [--token T]",
              "send one resolve request to the AI gateway and print the answer or its error",
              RunGateway},
      Command{"keys", "--combo KEYS [--dry-run]",
              "send a key combination such as LCTRL+LSHIFT+F through the executor (--dry-run: "
              "record only) and print each input event",
              RunKeys},
      Command{"auth", "--api URL [--config DIR] [--password PW] status|login EMAIL|logout",
              "restore, sign in or sign out against a product API and print the account state",
              RunAuth},
      Command{"resolve", "--profile FILE --text TEXT [--cache FILE]",
              "resolve an utterance locally against a profile entry of profiles.json and, "
              "optionally, a learned-command cache file",
              RunResolve},
      Command{"listen", "--wav F [--wake-word W] [--ptt-script FILE] [--models DIR]",
              "run the voice pipeline over a WAV and print every engine event as a JSON line",
              RunListen},
  };
  return kCommands;
}

}  // namespace ombrel::dev
