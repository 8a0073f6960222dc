#include "update/application/finish_launch_client.h"

#include "update/roles/channel/finish_launch_protocol.h"
#include "update/roles/channel/secure_pipe.h"

namespace ombrel::update {

base::Result<std::vector<std::string>> CompleteFinishLaunchHandshake(const base::Context& ctx,
                                                                       std::vector<std::string> args,
                                                                       std::chrono::nanoseconds connect_limit,
                                                                       std::chrono::nanoseconds exchange_limit) {
  const FinishLaunchArgs parsed = TRY(parseApplicationFinishLaunchArgs(args));
  if (!parsed.present) return args;
  SecurePipeClient pipe = TRY_WRAP(
      openSecureLocalNamedPipe(ctx, parsed.pipeName, finishLaunchPipeKey(parsed.token), connect_limit),
      "open private finish launch pipe");
  if (pipe.server_pid != parsed.serverPID) return base::Failf("private finish launch server pid does not match");
  const std::string hello = TRY(finishLaunchHello(parsed.token));
  TRY(runBoundedFinishLaunchExchange(ctx, pipe.connection.get(), exchange_limit, [&]() -> base::Error {
    if (!writeAll(pipe.connection.get(), hello.data(), hello.size())) {
      return base::Error::New("send finish launch handshake");
    }
    char ack = 0;
    if (!readFull(pipe.connection.get(), &ack, 1)) return base::Error::New("read finish launch acknowledgement");
    if (ack != kFinishLaunchAck) return base::Error::New("private finish launch acknowledgement was rejected");
    return base::Error();
  }));
  return std::vector<std::string>{};
}

}  // namespace ombrel::update
