// The web view module's bytes, built into the program (generated at build time).
#pragma once

#include <string_view>

namespace ombrel::platform::webview {

std::string_view EmbeddedModule();

}  // namespace ombrel::platform::webview
