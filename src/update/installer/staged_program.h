// The folders the release installer stages a program folder in, beside the installed one
// (".Ombrel.install-" and 32 hexadecimal digits), and their removal once no installer is at
// work: a killed installer leaves one behind, which its package guard (still waiting on it) or
// the next install removes.
#pragma once

#include <filesystem>
#include <string_view>

namespace ombrel::update {

inline constexpr std::string_view kStagedProgramPrefix = ".Ombrel.install-";

// Removes every staged folder beside app_dir that this user owns, never through a link.
void removeStagedProgramFolders(const std::filesystem::path& app_dir);

}  // namespace ombrel::update
