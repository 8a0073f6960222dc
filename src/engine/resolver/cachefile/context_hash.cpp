#include "engine/resolver/cachefile/context_hash.h"

#include <fmt/format.h>

#include "base/crypto/sha256.h"

namespace ombrel::resolver {

std::string SHA256ContextHasher::Compute(const ContextHashInput& input) const {
  std::string text = fmt::format("semantic-action-cache-v2|{}|{}", input.ProfileID, input.GameID);
  if (input.GameContent) {
    text += '|';
    text += gateway::ContentIdentity(input.GameContent);
  }
  return base::Sha256Hex(text);
}

std::string legacyContextHash(const ContextHashInput& input) {
  return base::Sha256Hex(fmt::format("{}|{}|{}|{}|{}", input.ProfileID, input.GameID,
                                     input.PersonalityID, input.ActiveSetID, input.BindingsHash));
}

}  // namespace ombrel::resolver
