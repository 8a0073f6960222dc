// The UI's page loads, and may call, while the start-up callback still starts the services
// (the shell runs it beside the window). A service called before its start-up acts on an
// unstarted state: a settings change is written before the stored settings are read (into the
// working folder, and lost), a new profile fails for want of a folder. So every bound method
// waits until the start-up gate has finished, whatever its result (a failed start-up leaves
// the services that did start answering), before it runs.
//
// The wait is bounded: a start-up that stops for a question to the user has not armed its own
// time-out yet, and a held call keeps one of the bridge's few call threads.
#pragma once

#include <chrono>

#include "app/shell/lifecycle/startup_gate.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

inline constexpr std::chrono::seconds kLongestStartupHold{90};
inline constexpr const char* kStillStarting = "the application is still starting";

// Rebinds every method bound so far to wait on the gate first, at most longest (then the call
// fails with kStillStarting and its method does not run); fallbacks ("not available in this
// build") answer at once. The gate must outlive the table's calls.
void HoldBridgeCallsUntilStarted(platform::BridgeTable& table, const StartupGate& gate,
                                 std::chrono::nanoseconds longest = kLongestStartupHold);

}  // namespace ombrel::app
