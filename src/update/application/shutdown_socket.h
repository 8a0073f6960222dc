// Where the application listens for the updater's shutdown request: a socket file in the
// user's own runtime folder (0700, checked to be the user's), named after the application's
// path. Another user can neither take the name first nor plant a listener there, and each user's
// copy has a socket of its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/errors/error.h"
#include "platform/folders/folders.h"
#include "platform/unique_fd.h"

namespace ombrel::update {

// "shutdown-<hash>.sock" in the runtime folder env names for this user; the folder is not made.
std::filesystem::path applicationShutdownSocketPath(std::string_view app_path,
                                                    const platform::EnvLookup& env = platform::ProcessEnv);

// A bound, listening socket at the application's path, its file removed again when the socket
// is dropped (unless another listener replaced it meanwhile).
class ShutdownSocketFile {
 public:
  // Makes the runtime folder when missing. A socket file that a listener which has ended left
  // behind is replaced; a live listener keeps it ("Address already in use").
  static base::Result<std::unique_ptr<ShutdownSocketFile>> Listen(
      std::string_view app_path, const platform::EnvLookup& env = platform::ProcessEnv);
  ~ShutdownSocketFile();
  ShutdownSocketFile(const ShutdownSocketFile&) = delete;
  ShutdownSocketFile& operator=(const ShutdownSocketFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  ShutdownSocketFile(platform::UniqueFd fd, std::filesystem::path path, dev_t dev, ino_t ino);
  platform::UniqueFd fd_;
  std::filesystem::path path_;
  dev_t dev_;
  ino_t ino_;
};

// A connected socket to the application's listener; an invalid descriptor when none listens.
base::Result<platform::UniqueFd> connectApplicationShutdownSocket(
    std::string_view app_path, const platform::EnvLookup& env = platform::ProcessEnv);

}  // namespace ombrel::update
