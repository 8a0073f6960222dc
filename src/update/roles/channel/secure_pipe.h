// Secure local pipes between the updater's processes: AF_UNIX stream sockets whose files live in
// a user's private runtime folder (platform/folders/runtime_dir: 0700, the user's own), named after a
// hash of the pipe name and a 128-bit random key that only the two ends know. No other user can
// enter the folder, so none can take the name first, plant a listener or connect. An elevated
// end reaches the folder of the user it works for with that user's file-system identity (this
// thread's fsuid), so that nothing there is reached or made with root's rights, and the file
// it makes is the user's. A name exists once (bind of a name in use fails; only the file of a
// server that has ended is replaced); a server serves one client and removes its file once it
// has it; and both ends learn the other's process id from the kernel (SO_PEERCRED) before any
// data passes. Callers compare that id with the one they expect.
//
// Secrets travel over a descriptor the child inherits, never on a command line, which every
// user can read in /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/folders/folders.h"
#include "platform/unique_fd.h"

namespace ombrel::update {

inline constexpr std::string_view kSecurePipeFamilyPrefix = "\\\\.\\pipe\\Halvorn.Ombrel.";
// How often a client tries again while the server is absent or busy.
inline constexpr std::chrono::milliseconds kSecurePipeRetryInterval{25};

// 32 bytes of the system's secure random source as 64 lower-case hexadecimal digits.
base::Result<std::string> newRandom256BitToken();
// A pipe's address key: 16 random bytes as 32 lower-case hexadecimal digits.
base::Result<std::string> newSecurePipeKey();

// The private runtime folder of the user uid (gid: the user's group) a pipe's file lives in.
struct SecurePipeFolder {
  std::filesystem::path dir;
  uid_t uid = 0;
  gid_t gid = 0;
};
// The folder the user uid's programs with the environment env use (RuntimeDirPath).
SecurePipeFolder UserSecurePipeFolder(uid_t uid, gid_t gid, const platform::EnvLookup& env);
// This process's own: its effective user's, from its environment.
SecurePipeFolder OwnSecurePipeFolder();

// A server's socket file, removed when dropped unless another file took its place.
class SecurePipeFile {
 public:
  SecurePipeFile() = default;
  SecurePipeFile(SecurePipeFolder folder, platform::UniqueFd dir, std::string name, dev_t dev, ino_t ino);
  SecurePipeFile(SecurePipeFile&& other) noexcept { *this = std::move(other); }
  SecurePipeFile& operator=(SecurePipeFile&& other) noexcept;
  ~SecurePipeFile() { Remove(); }
  void Remove();
  // Where it is (empty once removed).
  std::filesystem::path path() const { return name_.empty() ? std::filesystem::path() : folder_.dir / name_; }

 private:
  SecurePipeFolder folder_;
  platform::UniqueFd dir_;
  std::string name_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// The server end: listening until a client is accepted, then the connection.
struct SecurePipeServer {
  platform::UniqueFd listener;
  platform::UniqueFd connection;
  SecurePipeFile file;
  void Close() {
    listener.Reset();
    file.Remove();
    connection.Reset();
  }
};

struct SecurePipeClient {
  platform::UniqueFd connection;
  uint32_t server_pid = 0;
};

// Makes the folder (0700, as its user) when missing.
base::Result<SecurePipeServer> createSecureLocalNamedPipe(std::string_view name, std::string_view key,
                                                          const SecurePipeFolder& folder = OwnSecurePipeFolder());
// Waits for the one client; its process id. The time limit and the cancellation close the
// pipe; a failed accept leaves it to the caller.
base::Result<uint32_t> connectSecureLocalNamedPipe(const base::Context& ctx, SecurePipeServer* pipe,
                                                   std::chrono::nanoseconds limit);
// Tries at once, then every 25 ms while the server is absent or busy, until the time limit.
// A folder that is missing counts as an absent server; one that is not the user's private
// folder fails at once.
base::Result<SecurePipeClient> openSecureLocalNamedPipe(const base::Context& ctx,
                                                        std::string_view name, std::string_view key,
                                                        std::chrono::nanoseconds limit,
                                                        const SecurePipeFolder& folder = OwnSecurePipeFolder());

// A pipe holding secret and nothing more, for a child to inherit: the read end (close-on-exec
// set; the starter places it at the child's descriptor number).
base::Result<platform::UniqueFd> shareSecretWithChild(std::string_view secret);
// The whole content of an inherited descriptor, at most max bytes; the descriptor is closed.
base::Result<std::string> readInheritedSecret(int fd, size_t max);

}  // namespace ombrel::update
