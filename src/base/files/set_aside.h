// Moving a damaged file out of the way, so that the next write cannot destroy what a person
// may still recover from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/errors/error.h"
#include "base/files/read_file.h"

namespace ombrel::base {

// How many set-aside copies of one file are kept; older ones are deleted.
inline constexpr size_t kSetAsideKept = 3;

// Renames the file to "<file>.damaged-<UTC stamp>" (stamp as 20250301T180405Z), with "-2",
// "-3"... added when that name is taken, and deletes all but the newest kSetAsideKept such
// copies; the new path.
Result<std::filesystem::path> SetAsideDamaged(const std::filesystem::path& file);

// Deletes all but the newest kSetAsideKept files of folder whose names begin with prefix, for
// copies named by a fixed-width time stamp after it (so name order is age order).
void PruneStampedCopies(const std::filesystem::path& folder, std::string_view prefix);

// A damaged store file (one its reader refused) set aside with SetAsideDamaged, and one log
// line: "[<tag>] <what> damaged: <damage>; set aside as <copy>", or, when it cannot be moved,
// "...; <why>; not writing it this run". A store whose copy could not be made writes nothing
// until the next start: a damaged file is set aside, never overwritten.
struct SetAsideOutcome {
  std::filesystem::path aside;  // the copy; empty when none could be made
  bool write_refused = false;
};
SetAsideOutcome SetAsideDamagedStore(const std::filesystem::path& file, const Error& damage, std::string_view tag,
                                     std::string_view what);

// What a store loaded: the decoded content, or none (a missing file, or a damaged one set aside,
// when damage says why), and whether writing is refused this run.
template <typename T>
struct StoreLoad {
  std::optional<T> value;
  Error damage;
  SetAsideOutcome set_aside;
};

// Reads file (at most limit bytes) and decodes it with decode, a callable from the bytes to a
// Result<T>. A missing file loads nothing; a file that cannot be read (too large, not a regular
// file...) or decoded is set aside with SetAsideDamagedStore.
template <typename Decode>
auto LoadOrSetAside(const std::filesystem::path& file, uint64_t limit, std::string_view tag, std::string_view what,
                    Decode&& decode, const UserFileOptions& opts = {})
    -> StoreLoad<typename std::invoke_result_t<Decode, const std::string&>::value_type> {
  StoreLoad<typename std::invoke_result_t<Decode, const std::string&>::value_type> out;
  if (auto bytes = ReadUserFile(file, limit, opts)) {
    auto decoded = std::forward<Decode>(decode)(*bytes);
    if (decoded) {
      out.value = std::move(*decoded);
      return out;
    }
    out.damage = decoded.error();
  } else if (!IsFileMissing(bytes.error())) {
    out.damage = bytes.error();
  }
  if (out.damage) out.set_aside = SetAsideDamagedStore(file, out.damage, tag, what);
  return out;
}

}  // namespace ombrel::base
