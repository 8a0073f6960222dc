// The server's setup-sharing preference for one account, as the usage-statistics reply carries
// it. Setup diagnostics acts on Enabled and Epoch; the other two are kept for the reply's sake.
#pragma once

#include <cstdint>
#include <string>

namespace ombrel::app {

struct SetupDiagnosticsPreference {
  bool Enabled = false;            // "enabled"
  int64_t Epoch = 0;               // "epoch"
  int64_t DisclosureVersion = 0;   // "disclosure_version"
  std::string State;               // "state"

  friend bool operator==(const SetupDiagnosticsPreference&,
                         const SetupDiagnosticsPreference&) = default;
};

}  // namespace ombrel::app
