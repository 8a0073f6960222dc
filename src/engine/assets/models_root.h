// The folders of the user's models, "stt" and "tts" below the models folder. Each may be a link
// to a folder of the user's on another disk: that link is followed, once, here, and everything
// below is reached from the folder it leads to without following a link (a link below stays the
// user's entry, removed as a link, never entered). Install, recovery, uninstall and the start's
// scan all go through this, so none of them treats a linked folder differently.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::assets {

// user_models_dir/kind as the folder to work in: the folder the link leads to when it is a link
// to a folder owned by this user; the path itself when it is a folder or missing. A link to a
// folder of another user, to anything not a folder, or to nothing is refused with an error that
// names it.
base::Result<std::filesystem::path> ModelsRoot(const std::filesystem::path& user_models_dir, std::string_view kind);

}  // namespace ombrel::assets
