// The atomic writer's (atomic_file.h) options for the content itself, for the few writers that
// need them: a bound on the temporary file's number and a writer of the content in place of bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/files/atomic_file.h"
#include "base/errors/error.h"

namespace ombrel::base {

struct AtomicContentOptions {
  // The random number after the temporary prefix is below this bound (10000000000: one to ten
  // digits); 0 for the whole 64-bit range.
  uint64_t temp_number_limit = 0;
  // Writes the content into the temporary file's descriptor in place of the bytes given, for
  // content too large to hold in memory (a copied file).
  std::function<Error(int fd)> write_content;
};

Error WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                      const AtomicWriteOptions& options, const AtomicContentOptions& more);

}  // namespace ombrel::base
