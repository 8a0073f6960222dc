// Further options of the atomic writer (atomic_file.h), for the few writers that need them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/atomic_file.h"
#include "base/error.h"

namespace ombrel::base {

struct AtomicWriteMore {
  // The random number after the temporary prefix is below this bound (10000000000: one to ten
  // digits); 0 for the whole 64-bit range.
  uint64_t temp_number_limit = 0;
  // Writes the content into the temporary file's descriptor in place of the bytes given, for
  // content too large to hold in memory (a copied file).
  std::function<Error(int fd)> write_content;
};

Error WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                      const AtomicWriteOptions& options, const AtomicWriteMore& more);

}  // namespace ombrel::base
