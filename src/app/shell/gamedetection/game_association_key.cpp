#include "app/shell/gamedetection/game_association_key.h"

#include "base/text/unicode.h"

namespace ombrel::app {

std::string gameAssociationMapKey(std::string_view accountID, std::string_view gameKey) {
  std::string key = base::TrimLower(accountID);
  key.push_back('\0');
  key += base::TrimUnicodeSpace(gameKey);
  return key;
}

}  // namespace ombrel::app
