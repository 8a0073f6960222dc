#include <algorithm>
#include <vector>

#include "ombrel-dev/command.h"

namespace ombrel::dev {
namespace {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;  // filled during static initialisation
  return commands;
}

}  // namespace

CommandRegistration::CommandRegistration(Command c) { Registry().push_back(c); }

std::span<const Command> Commands() {
  auto& commands = Registry();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  return commands;
}

}  // namespace ombrel::dev
