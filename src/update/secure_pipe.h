// Secure local pipes between the updater's processes: AF_UNIX stream sockets in the abstract
// namespace, named after a hash of the pipe name and a 128-bit random key that only the two
// ends know (handed to the peer with its other secrets), so nobody else can take the address
// first and block the pipe. There is no file to plant, redirect or leave behind; a name exists once (bind of a name in use fails, nothing is ever unlinked first); a
// server serves one client; and both ends learn the other's process id from the kernel
// (SO_PEERCRED) before any data passes. Callers compare that id with the one they expect.
//
// Secrets travel over a descriptor the child inherits, never on a command line, which every
// user can read in /proc.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/unique_fd.h"

namespace ombrel::update {

inline constexpr std::string_view kSecurePipeFamilyPrefix = "\\\\.\\pipe\\Halvorn.Ombrel.";
// How often a client tries again while the server is absent or busy.
inline constexpr std::chrono::milliseconds kSecurePipeRetryInterval{25};

// 32 bytes of the system's secure random source as 64 lower-case hexadecimal digits.
base::Result<std::string> newRandom256BitToken();
// A pipe's address key: 16 random bytes as 32 lower-case hexadecimal digits.
base::Result<std::string> newSecurePipeKey();

// The server end: listening until a client is accepted, then the connection.
struct SecurePipeServer {
  platform::UniqueFd listener;
  platform::UniqueFd connection;
  void Close() {
    listener.Reset();
    connection.Reset();
  }
};

struct SecurePipeClient {
  platform::UniqueFd connection;
  uint32_t server_pid = 0;
};

base::Result<SecurePipeServer> createSecureLocalNamedPipe(std::string_view name,
                                                          std::string_view key);
// Waits for the one client; its process id. The time limit and the cancellation close the
// pipe; a failed accept leaves it to the caller.
base::Result<uint32_t> connectSecureLocalNamedPipe(const base::Context& ctx, SecurePipeServer* pipe,
                                                   std::chrono::nanoseconds limit);
// Tries at once, then every 25 ms while the server is absent or busy, until the time limit.
base::Result<SecurePipeClient> openSecureLocalNamedPipe(const base::Context& ctx,
                                                        std::string_view name, std::string_view key,
                                                        std::chrono::nanoseconds limit);

// A pipe holding secret and nothing more, for a child to inherit: the read end (close-on-exec
// set; the starter places it at the child's descriptor number).
base::Result<platform::UniqueFd> shareSecretWithChild(std::string_view secret);
// The whole content of an inherited descriptor, at most max bytes; the descriptor is closed.
base::Result<std::string> readInheritedSecret(int fd, size_t max);

}  // namespace ombrel::update
