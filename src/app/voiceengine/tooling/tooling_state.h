// The command tooling's state: only the pace of the one-time gateway command test, which
// tests shorten. The dry run and the test keep nothing between calls.
#pragma once

#include <chrono>

namespace ombrel::app {

struct ToolingState {
  // Each of the test's two resolve attempts is limited to this.
  std::chrono::nanoseconds gatewayTestAttemptLimit = std::chrono::seconds(15);
  // How often the running test checks that its account is still signed in.
  std::chrono::nanoseconds gatewayTestAccountPoll = std::chrono::milliseconds(25);
};

}  // namespace ombrel::app
