// ombrel-dev: drives the engine's parts from the shell for scripted checks.
#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "ombrel-dev/command.h"

namespace {

void PrintHelp(std::FILE* to) {
  fmt::print(to, "usage: ombrel-dev COMMAND [ARGS]\n\ncommands:\n");
  for (const auto& c : ombrel::dev::Commands()) {
    fmt::print(to, "  {} {}\n      {}\n", c.name, c.usage, c.summary);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrel::dev;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintHelp(stderr);
    return kExitUsage;
  }
  if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    PrintHelp(stdout);
    return kExitOk;
  }
  for (const auto& c : Commands()) {
    if (c.name == args[0]) return c.run(c, Args(args).subspan(1));
  }
  fmt::print(stderr, "ombrel-dev: unknown command {:?}\n", args[0]);
  PrintHelp(stderr);
  return kExitUsage;
}
