#include "app/shell/profilemutation/profile_runtime.h"

#include "base/text/unicode.h"

namespace ombrel::app {

std::string runtimeProfileID(profileRuntime* runtime, const std::string& fallback) {
  auto* state = dynamic_cast<profileRuntimeState*>(runtime);
  if (!state) return fallback;
  return std::string(base::TrimUnicodeSpace(state->GetState().ActiveProfileID));
}

bool runtimeRunning(profileRuntime* runtime) {
  auto* state = dynamic_cast<profileRuntimeState*>(runtime);
  return state && state->GetState().State != engine::EngineState::kIdle;
}

}  // namespace ombrel::app
