// Key state from an X server: keys through XQueryKeymap, mouse buttons through the pointer's
// button mask. Windows virtual keys are mapped to X keysyms and from them to the keycodes of
// the display's keyboard map once, at creation. Where the server sends raw input events
// (XInput 2.1), a reading is kept until a key or button event arrives, so a poll of quiet
// devices costs no round trip to the server; a thread of its own hears those events on a second
// connection and tells the input listeners, so a reader may sleep between them.
#pragma once

#include <memory>
#include <string>

#include "base/errors/error.h"
#include "platform/input/key_state.h"

namespace ombrel::platform {

// Opens its own connection to the display (empty: $DISPLAY). Fails when it cannot be opened.
base::Result<std::shared_ptr<KeyState>> NewX11KeyState(const std::string& display_name = "");

}  // namespace ombrel::platform
