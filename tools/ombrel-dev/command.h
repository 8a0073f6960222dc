// The subcommands of ombrel-dev. Each one lives in its own file and registers itself there with
// one CommandRegistration; output is JSON lines on standard output, errors go to standard error.
#pragma once

#include <span>
#include <string_view>

namespace ombrel::dev {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

using Args = std::span<const std::string_view>;

struct Command {
  std::string_view name;
  std::string_view usage;    // the arguments after the name, e.g. "--wav FILE [--model PATH]"
  std::string_view summary;  // one line for the help text
  int (*run)(const Command& self, Args args);  // args: what follows the name
};

// Every registered subcommand, by name.
std::span<const Command> Commands();

// Registers a subcommand: one static instance in the subcommand's own file.
struct CommandRegistration {
  explicit CommandRegistration(Command c);
};

}  // namespace ombrel::dev
