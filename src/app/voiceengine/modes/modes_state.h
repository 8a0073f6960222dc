// The state record of the special modes the UI drives on the running pipeline: what the
// onboarding capture and the live command test remember between their start and their stop.
#pragma once

#include <string>

namespace ombrel::app {

// Guarded by mu.
struct CaptureModeState {
  // Whether the mode started the engine itself (so that its end stops it again).
  bool onboardingCaptureAutoStarted = false, liveTestAutoStarted = false;
  // The profile a live test replaced, put back when the test ends.
  bool liveTestProfileOverridden = false;
  std::string liveTestPrevProfileID;
};

}  // namespace ombrel::app
