// Binding-file hints: relative paths inside a game's installation folder where the game keeps
// its key-binding file. The rule for the paths, the test that a folder is a safe place to
// look, and the search through a confined root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "platform/files/confined_root.h"

namespace ombrel::app {

inline constexpr size_t kMaxBindingFileHints = 32;
inline constexpr size_t kMaxBindingFileHintBytes = 512;
inline constexpr size_t kMaxBindingFileHintComponents = 16;
inline constexpr size_t kMaxSuggestionRootBytes = 4096;
inline constexpr size_t kMaxSuggestionRootComponents = 64;

// An exact portable relative path: no drive, no absolute path, no wildcard or shell characters,
// no empty, "." or ".." component, no reserved device name; at most 512 bytes in 16 components.
// The rule for every relative path that another program's file names (Steam's install folders,
// a launcher's executable).
base::Error validatePortableRelativePath(std::string_view path);
// At most 32 hints, each a portable relative path; the errors speak of binding file hints.
base::Error validateGameBindingFileHints(const std::vector<std::string>& hints);

// The cleaned folder when it is absolute, below the root, and every level of it is a real
// folder (no link, checked without following any).
std::optional<std::string> verifiedBindingSuggestionRoot(std::string_view folder);

// The full path of the first hint that is a regular file inside the folder; "" when none.
base::Result<std::string> suggestBindingFileInRoot(const std::string& folder,
                                                   const std::vector<std::string>& hints);

// One hint in an opened confined root; "" when it is not there as a regular file.
base::Result<std::string> bindingFileHintCandidate(const platform::ConfinedRoot& root,
                                                   std::string_view hint);

}  // namespace ombrel::app
