// Compiles wake words into the keyword spotter's keyword files; rooted at the configuration
// folder for the life of the process. A keyword counts as compiled while its file exists:
// "kws_compiled/<sha256 of the keyword, lower-case hex>.txt", holding the keyword and a line
// feed, owner-only (0600 in a 0700 folder).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::app {

class WakeWordCompiler {
 public:
  explicit WakeWordCompiler(std::filesystem::path configDir) : configDir_(std::move(configDir)) {}
  const std::filesystem::path& ConfigDir() const { return configDir_; }

  // True only when looking the file up fails because it does not exist; any other failure
  // counts as compiled.
  bool NeedsCompile(const std::string& keyword) const;
  // Writes the keyword file, replacing one that exists; serialised. The context is not read.
  base::Result<std::filesystem::path> Compile(const base::Context& ctx, const std::string& keyword);
  std::filesystem::path outPath(const std::string& keyword) const;

 private:
  std::filesystem::path configDir_;
  std::mutex mu_;
};

}  // namespace ombrel::app
