// Compiles wake words into the keyword spotter's keyword files; rooted at the configuration
// folder for the life of the process.
#pragma once

#include <filesystem>
#include <utility>

namespace ombrel::app {

class WakeWordCompiler {
 public:
  explicit WakeWordCompiler(std::filesystem::path configDir) : configDir_(std::move(configDir)) {}
  const std::filesystem::path& ConfigDir() const { return configDir_; }

 private:
  std::filesystem::path configDir_;
};

}  // namespace ombrel::app
