// The App's one test seam: the switching state its transactions keep, for tests that start
// from a given state. The parts are handed once; a test that changes one between steps hands
// one it controls.
#pragma once

#include <cstdint>
#include <string>

#include "app/shell/app.h"

namespace ombrel::app {

struct AppTestPeer {
  static std::string& SuppressedAutoGameKey(App& app) { return app.suppressedAutoGameKey; }
  static std::string& ObservedRunningProfileID(App& app) { return app.observedRunningProfileID; }
  static uint64_t ProfileProcessGeneration(const App& app) { return app.profileProcessGeneration; }
  static bool& AutoSwitchDisabled(App& app) { return app.autoSwitchDisabled; }
  static void SetNextGeneration(App& app, uint64_t g) { app.workingOverlayNextGen_ = g; }
};

}  // namespace ombrel::app
