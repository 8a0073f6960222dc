// Test-command mode's records: what a gateway dry run of one test phrase sends, and the fixed
// errors its result reports.
#pragma once

#include <memory>

#include "base/errors/error.h"
#include "engine/gateway/client.h"
#include "engine/gateway/records/records.h"
#include "engine/pipeline/core/records.h"

namespace ombrel::engine {

// The dry run of one test phrase: the request to send, the authority it was captured under
// (profile-scoped, with its access token), and what the answer is checked against.
struct gatewayDryRunSettings {
  std::shared_ptr<gateway::Client> client;
  gatewayResolveAuthority authority;
  gateway::ResolveRequest request;
  gateway::JsonValueMap bindings;  // the request's bindings
  bool allowUnverified = false;
  bool sequencesEnabled = false;  // the profile's AI-sequences flag
};

// "this profile has no executable bindings; review the profile, import bindings, or add a
// command"; compared by identity.
const base::Error& ErrNoExecutableBindings();
// "gateway test authority changed; try again"
const base::Error& ErrGatewayTestAuthorityChanged();
// "gateway test timed out after 15s; try again"
const base::Error& ErrGatewayTestTimedOut();

}  // namespace ombrel::engine
