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
      Command{"auth", "--api URL [--config DIR] [--password PW] status|login EMAIL|logout",
              "restore, sign in or sign out against a product API and print the account state",
              RunAuth},
  };
  return kCommands;
}

}  // namespace ombrel::dev
