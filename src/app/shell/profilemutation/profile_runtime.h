// The voice engine as the App sees it: the thing that runs a profile. The App holds it only
// through profileRuntime and asks at each use whether the same object also offers one of the
// richer interfaces; a transaction that needs a missing one fails with its own message.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "engine/records/engine_state.h"

namespace ombrel::app {

class profileRuntime {
 public:
  virtual ~profileRuntime() = default;
  // Makes id the running profile; an empty id clears it.
  virtual base::Error SetProfile(const std::string& id) = 0;
};

class profileRuntimeState {
 public:
  virtual ~profileRuntimeState() = default;
  // State idle: no engine runs; ActiveProfileID: the profile it runs.
  virtual engine::VoiceEngineState GetState() = 0;
};

class profileRuntimeStopper {
 public:
  virtual ~profileRuntimeStopper() = default;
  virtual base::Error Stop() = 0;
};

class profileRuntimeListener : public virtual profileRuntimeState, public virtual profileRuntimeStopper {
 public:
  // Starts the engine when it does not run.
  virtual base::Error startProfileListener() = 0;
};

// The engine's live microphone.
class profileRuntimeCapture {
 public:
  virtual ~profileRuntimeCapture() = default;
  virtual std::string CaptureDeviceID() = 0;
  virtual base::Error SetCaptureDevice(const std::string& id) = 0;
};

// The engine state's trimmed ActiveProfileID when the runtime reports state (an empty one
// included); fallback otherwise.
std::string runtimeProfileID(profileRuntime* runtime, const std::string& fallback);
// Whether the runtime reports a state other than idle; false when it cannot report state.
bool runtimeRunning(profileRuntime* runtime);

}  // namespace ombrel::app
