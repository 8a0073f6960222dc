// The writer of the application's own configuration files: atomic, 0600, folders 0700.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "configfile/atomic_write.h"

namespace ombrel::app {

inline base::Error atomicWriteConfigFile(const std::filesystem::path& path, std::string_view data) {
  return configfile::WriteAtomic(path, data);
}

}  // namespace ombrel::app
