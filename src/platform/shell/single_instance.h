// The single-instance lock: the first launch of the program holds a lock file and listens on a
// Unix socket; a later launch finds the lock held, hands its arguments and working folder to
// the first over the socket and is told to exit. Only processes of the same user are
// heard (the peer's credentials are checked). A copy that is ending takes no launch: the later
// launch waits for the lock (a bounded wait) and runs in its place.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

using SecondInstanceHandler =
    std::function<void(const std::vector<std::string>& args, const std::string& workingDir)>;

class SingleInstance {
 public:
  // Stops listening, joins the listener and lets the lock go (unless the process holds another
  // descriptor of the lock file, as the application does to its end).
  ~SingleInstance();
  // This copy is ending: from now on no launch is told it was taken (it would be lost with this
  // copy); a later launch waits for the lock instead and runs once it has it.
  void EndHandOvers();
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
// lock, when open, is the lock file as OpenSingleInstanceLock gave it. A launch that hands
// over keeps the lock file open until it ends.
base::Result<SingleInstanceResult> AcquireSingleInstance(const std::filesystem::path& lock_dir,
                                                         const std::filesystem::path& socket_dir,
                                                         const std::string& id,
                                                         const std::vector<std::string>& args,
                                                         SecondInstanceHandler onSecond,
                                                         UniqueFd lock = {});

// EndHandOvers of every lock this process holds: it is ending (quit or signal).
void EndHandOversForExit();
// While this process may be about to end (a quit or a close waits for the start-up to run), a
// later launch is told to wait for the lock, not taken: it waits until ResumeHandOvers (the
// process stays, and takes it) or the end (it runs in its place). Of every lock it holds.
void PauseHandOvers();
void ResumeHandOvers();

// The lock file of id in lock_dir, opened (created, and lock_dir too, owner-only) but not
// locked: a launch opens it first thing and keeps it open until it holds the lock or ends, so
// that the copy holding the lock can tell a launch on its way to hand over to it from another
// copy (LaunchHandingOver). Invalid when it cannot be opened; the lock step then says why.
UniqueFd OpenSingleInstanceLock(const std::filesystem::path& lock_dir, const std::string& id);
// Whether the process has the lock file of id in lock_dir open: while this process holds the
// lock, that is a launch that will hand over to it (or is doing so), not a running copy.
bool LaunchHandingOver(int64_t pid, const std::filesystem::path& lock_dir, const std::string& id,
                       const std::string& proc_root = "/proc");

}  // namespace ombrel::platform
