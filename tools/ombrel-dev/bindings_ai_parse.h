// ombrel-dev bindings ai-parse F --gateway URL --config DIR [--game ID] [--token T]
// [--commit [--profile-id ID]]: sends the file to the AI gateway and prints the preview (the
// parse result, then the normalised map); --commit writes it as the file's snapshot in DIR.
// Without --token the bearer of DIR's stored session is sent.
#pragma once

#include "ombrel-dev/cli.h"

namespace ombrel::dev {

int RunAIParse(const Command& self, Args args);

}  // namespace ombrel::dev
