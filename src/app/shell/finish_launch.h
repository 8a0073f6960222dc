// The first step of the program: the updater's finish-launch hand-over. Arguments that are not
// the updater's go through unchanged; the updater's own seven arguments are checked, and since
// this build has no updater to answer the hand-over, a launch that carries them fails (the
// program then exits with status 1 before anything else happens).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ombrel::app {

struct FinishLaunchArgs {
  bool present = false;  // the arguments are the updater's
  std::string pipeName;
  std::string token;
  uint32_t serverPID = 0;
};

base::Result<FinishLaunchArgs> parseApplicationFinishLaunchArgs(const std::vector<std::string>& args);

// The arguments the program keeps.
base::Result<std::vector<std::string>> CompleteFinishLaunchHandshake(const base::Context& ctx,
                                                                     std::vector<std::string> args);

}  // namespace ombrel::app
