#include "base/files/stored_file.h"

#include <memory>

namespace ombrel::base {

Error CheckStoredFileSize(std::string_view bytes, uint64_t limit) {
  if (bytes.size() <= limit) return {};
  return Error(std::make_shared<FileTooLargeError>(bytes.size(), limit));
}

}  // namespace ombrel::base
