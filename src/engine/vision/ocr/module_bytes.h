// The Tesseract module's bytes, built into the program (generated at build time).
#pragma once

#include <string_view>

namespace ombrel::vision::tesseract_module {

std::string_view EmbeddedModule();

}  // namespace ombrel::vision::tesseract_module
