// A guided command: one starter phrase the user is asked to say, armed on the pipeline until
// the next spoken command takes it over, and followed stage by stage in "ombrel:guided-command".
#pragma once

#include <string>
#include <string_view>

#include "engine/pipeline/core/records.h"

namespace ombrel::engine {

struct guidedCommandArming {
  std::string id;        // the learned-phrase cache entry of the starter command
  std::string phrase;    // what the user is asked to say
  std::string actionID;  // what the phrase must resolve to
  gatewayResolveAuthority authority;  // captured without the token, profile-scoped
};

// Trimmed, words joined by single spaces, lower-cased.
std::string normaliseGuidedCommandPhrase(std::string_view text);

}  // namespace ombrel::engine
