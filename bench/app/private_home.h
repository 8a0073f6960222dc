// A private home for the application under measurement: a temporary folder that HOME and the
// XDG folders point to (the runtime folder is kept: it holds the sound server's socket), with
// the test recogniser, the Silero detector and the synthetic keyword model of
// tools/testmodels installed where the model locator looks, and
// OMBREL_TEST_MODEL_ROOT naming that folder so the small test models pass the model checks.
// The folder is removed when the home goes away.
#pragma once

#include <filesystem>

#include "base/errors/error.h"

namespace ombrel::bench {

class PrivateHome {
 public:
  // Sets the environment of this process; call before any service reads it.
  static base::Result<PrivateHome> Create();
  PrivateHome(PrivateHome&& other) noexcept : root_(std::exchange(other.root_, {})) {}
  PrivateHome& operator=(PrivateHome&&) = delete;
  ~PrivateHome();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path ConfigDir() const { return root_ / ".config/ombrel"; }

 private:
  explicit PrivateHome(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace ombrel::bench
