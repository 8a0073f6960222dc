// The records of first-run setup: the request the setup wizard sends, the outcome it gets back
// and the profiles it offers.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/voiceengine/start/readiness.h"
#include "base/errors/error.h"

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::app {

struct ConfigureSetupRequest {
  bool Defer = false;                          // "defer": every other field is then ignored
  std::string MicDeviceID{};                   // "micDeviceId"
  std::string OutputDeviceID{};                // "outputDeviceId": empty keeps the current one
  std::vector<std::string> CreatedProfileIDs{};  // "createdProfileIds": empty means all visible
  std::string ActiveProfileID{};               // "activeProfileId"
};

struct SetupOutcome {
  std::string State{};              // "state"
  SetupReadiness Readiness{};       // "readiness"
  std::string ActiveProfileID{};    // "activeProfileId", left out when empty
  bool RecoveryRequired = false;    // "recoveryRequired"
};

struct SetupProfileCandidate {
  std::string ID{};      // "id"
  std::string Name{};    // "name"
  std::string Game{};    // "game"
  std::string GameID{};  // "gameId"
  bool Eligible = false;  // "eligible"
  std::string Reason{};  // "reason"
};

// Readiness when the App has none to ask: nothing ready, one failed "Voice control" check.
SetupReadiness unavailableSetupReadiness();

// Unknown keys are ignored; a key of the wrong kind fails naming it.
base::Error ReadJson(const nlohmann::json& j, ConfigureSetupRequest& out);
void WriteJson(base::JsonWriter& w, const SetupOutcome& o);
void WriteJson(base::JsonWriter& w, const SetupProfileCandidate& c);

}  // namespace ombrel::app
