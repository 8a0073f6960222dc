// A shared library whose bytes are built into the program, loaded when first needed: a large
// dependency used by one feature (the window's web view, text recognition) then maps nothing
// into runs that never use it. The bytes go to an anonymous memory file and are loaded from
// there, so what runs is what was built and signed with the program; nothing is written to
// disk. A loaded module is never unloaded.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::platform {

// The address of symbol in the module, loading the module (named `name` in errors and in the
// memory file's name) the first time. Thread-safe; a failed load is not tried again.
base::Result<void*> EmbeddedModuleSymbol(std::string_view name, std::string_view bytes, const std::string& symbol);

}  // namespace ombrel::platform
