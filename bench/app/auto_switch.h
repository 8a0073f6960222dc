// The automatic switch as the application makes it: from the window monitor's poll that sees
// another game in front to the engine listening with that game's profile.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/profiles/profile.h"
#include "base/errors/error.h"
#include "ombrel/services.h"
#include "switchable_desktop.h"
#include "timed_components.h"

namespace ombrel::bench {

using ListeningAfter = std::function<base::Result<double>(Clock::time_point since, const std::string& profileID)>;

// Two profiles of the given commands, each linked to its own game's executable; the monitor's
// poll runs on the calling thread over a desktop whose front window the benchmark chooses (the
// App's detector, appDesktop, taken over for it), and each switch is timed from the poll's
// start. ms, one sample per switch (2 × runs).
base::Result<std::vector<double>> MeasureAutoSwitch(program::Services& s, SwitchableDesktop& appDesktop, int runs,
                                                    const std::vector<app::ManualCommand>& commands,
                                                    const ListeningAfter& listeningAfter);

}  // namespace ombrel::bench
