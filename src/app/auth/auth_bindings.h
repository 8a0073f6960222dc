// The account service's operations as the UI calls them.
#pragma once

#include "platform/shell/bridge_table.h"

namespace ombrel::app {

class AuthService;

void BindAuthService(platform::BridgeTable& table, AuthService& service);

}  // namespace ombrel::app
