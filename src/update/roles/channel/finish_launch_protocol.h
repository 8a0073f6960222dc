// The finish-launch hand-shake that the updater's broker and the application share: the
// application's seven private arguments, the token, the 33-byte hello (0x01 and the token's 32
// bytes), the one-byte acknowledgement, and the bounded exchange over the connected pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::update {

inline constexpr std::string_view kFinishLaunchPipePrefix = "\\\\.\\pipe\\Halvorn.Ombrel.FinishLaunch.";
inline constexpr std::string_view kFinishLaunchFlag = "--ombrel-finish-launch";
inline constexpr size_t kFinishLaunchHelloSize = 33;
inline constexpr char kFinishLaunchAck = 0x01;
inline constexpr std::chrono::seconds kFinishLaunchConnectLimit{15};
inline constexpr std::chrono::seconds kFinishLaunchExchangeLimit{10};

base::Error validateFinishLaunchToken(std::string_view token);
base::Result<std::string> newFinishLaunchToken();
std::string finishLaunchPipeName(std::string_view token);
// The pipe's address key: derived from the token, which nobody knows before the pipe exists.
std::string finishLaunchPipeKey(std::string_view token);
base::Result<std::string> finishLaunchHello(std::string_view token);
// Every byte compared before the verdict.
base::Error validateFinishLaunchHello(std::string_view received, std::string_view token);

base::Error validateApplicationFinishLaunchRequest(std::string_view pipe, std::string_view token, uint32_t server_pid);
base::Result<std::vector<std::string>> finishLaunchApplicationArgs(std::string_view pipe, std::string_view token,
                                                                   uint32_t server_pid);

struct FinishLaunchArgs {
  bool present = false;  // the arguments are the updater's
  std::string pipeName;
  std::string token;
  uint32_t serverPID = 0;
};
// Arguments after the program name: any that begins with "--ombrel-finish-launch" makes them
// the updater's, and then they must be exactly the seven.
base::Result<FinishLaunchArgs> parseApplicationFinishLaunchArgs(const std::vector<std::string>& args);

// Runs op on its own thread; the limit or the cancellation shuts the connection down, which
// ends op's blocked read or write, and is reported.
base::Error runBoundedFinishLaunchExchange(const base::Context& ctx, int connection, std::chrono::nanoseconds limit,
                                           const std::function<base::Error()>& op);

// Reads or writes exactly n bytes; false at the end of the stream or on an error.
bool readFull(int fd, char* buf, size_t n);
bool writeAll(int fd, const char* buf, size_t n);

}  // namespace ombrel::update
