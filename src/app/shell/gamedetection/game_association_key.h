// The key by which game associations (and automatic switching) know a profile's game.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::app {

// The account ID trimmed and lower-cased, one NUL character, the game key trimmed.
std::string gameAssociationMapKey(std::string_view accountID, std::string_view gameKey);

}  // namespace ombrel::app
