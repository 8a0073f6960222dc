// The single-instance lock: the first launch of the program holds a lock file and listens on a
// Unix socket beside it; a later launch finds the lock held, hands its arguments and working
// folder to the first over the socket and is told to exit. Only processes of the same user are
// heard (the peer's credentials are checked).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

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

// id names the lock ("com.ombrel.app"); dir is the private runtime folder. onSecond runs on the
// listener's thread for each later launch, with its arguments (without the program path).
base::Result<SingleInstanceResult> AcquireSingleInstance(const std::filesystem::path& dir,
                                                         const std::string& id,
                                                         const std::vector<std::string>& args,
                                                         SecondInstanceHandler onSecond);

}  // namespace ombrel::platform
