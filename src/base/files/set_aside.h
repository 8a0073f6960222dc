// Moving a damaged file out of the way, so that the next write cannot destroy what a person
// may still recover from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/errors/error.h"
#include "base/files/read_file.h"

namespace ombrel::base {

// How many set-aside copies of one file are kept; older ones are deleted.
inline constexpr size_t kSetAsideKept = 3;

// The name of a set-aside copy, beside the file: "<prefix><stamp><suffix>". By default
// "<file>.damaged-<UTC second>" (stamp as 20250301T180405Z); a store whose copies already have
// another name keeps it.
struct SetAsideName {
  std::string prefix;  // empty: "<file name>.damaged-"
  std::string stamp;   // empty: the UTC second now
  std::string suffix;
};

// Renames the file to its set-aside name, with "-2", "-3"... added after the stamp when that
// name is taken, syncs the folder (the move is on disk before anything new takes the name), and
// deletes all but the newest kSetAsideKept such copies; the new path.
Result<std::filesystem::path> SetAsideDamaged(const std::filesystem::path& file, const SetAsideName& name = {});

// A damaged store file (one its reader refused) set aside with SetAsideDamaged, and one log
// line: "[<tag>] <what> damaged: <damage>; set aside as <copy>", or, when it cannot be moved,
// "...; <why>; not writing it this run". A store whose copy could not be made writes nothing
// until the next start: a damaged file is set aside, never overwritten.
struct SetAsideOutcome {
  std::filesystem::path aside;  // the copy; empty when none could be made
  bool write_refused = false;
};
SetAsideOutcome SetAsideDamagedStore(const std::filesystem::path& file, const Error& damage, std::string_view tag,
                                     std::string_view what, const SetAsideName& name = {});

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
