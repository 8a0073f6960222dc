// The single-instance lock: the first launch of the program holds a lock file and listens on a
// Unix socket; a later launch finds the lock held, hands its arguments and working folder to
// the first over the socket and is told to exit. Only processes of the same user are
// heard (the peer's credentials are checked).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

using SecondInstanceHandler =
    std::function<void(const std::vector<std::string>& args, const std::string& workingDir)>;

class SingleInstance {
 public:
  // Stops listening, joins the listener and lets the lock go.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  class Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct SingleInstanceResult {
  // Set for the first launch; null when another launch holds the lock and has been handed
  // args (this launch should then exit).
  std::unique_ptr<SingleInstance> first;
};

// One copy per configuration folder, wherever each was started from and whatever its runtime
// folder: id names the lock ("com.ombrel.app"), held in lock_dir (the configuration folder);
// the listening socket is in socket_dir (the private runtime folder), named after lock_dir, and
// the lock file names it for a later launch of another session. onSecond runs on the
// listener's thread for each later launch, with its arguments (without the program path).
base::Result<SingleInstanceResult> AcquireSingleInstance(const std::filesystem::path& lock_dir,
                                                         const std::filesystem::path& socket_dir,
                                                         const std::string& id,
                                                         const std::vector<std::string>& args,
                                                         SecondInstanceHandler onSecond);

}  // namespace ombrel::platform
