#include "update/roles/channel/finish_launch_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <future>
#include <thread>

#include "base/text/encoding.h"
#include "base/crypto/sha256.h"
#include "update/roles/channel/secure_pipe.h"

namespace ombrel::update {
namespace {

using base::Error;

}  // namespace

Error validateFinishLaunchToken(std::string_view token) {
  const bool ok = token.size() == 64 && base::HexDecode(token).has_value();
  return ok ? Error() : Error::New("private finish launch token is invalid");
}

base::Result<std::string> newFinishLaunchToken() {
  auto token = newRandom256BitToken();
  if (!token) return base::Fail(base::Wrap(token.error(), "create finish launch token"));
  return token;
}

std::string finishLaunchPipeName(std::string_view token) { return std::string(kFinishLaunchPipePrefix) + std::string(token); }

std::string finishLaunchPipeKey(std::string_view token) {
  return base::Sha256Hex("finish-launch\n" + std::string(token)).substr(0, 32);
}

base::Result<std::string> finishLaunchHello(std::string_view token) {
  TRY(validateFinishLaunchToken(token));
  return std::string(1, '\x01') + *base::HexDecode(token);
}

Error validateFinishLaunchHello(std::string_view received, std::string_view token) {
  const std::string want = TRY(finishLaunchHello(token));
  unsigned diff = received.size() == want.size() ? 0u : 1u;
  const size_t n = std::min(received.size(), want.size());
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(received[i] ^ want[i]);
  return diff == 0 ? Error() : Error::New("private finish launch handshake was rejected");
}

Error validateApplicationFinishLaunchRequest(std::string_view pipe, std::string_view token, uint32_t server_pid) {
  TRY(validateFinishLaunchToken(token));
  if (pipe != finishLaunchPipeName(token)) return Error::New("private finish launch pipe is invalid");
  if (server_pid == 0) return Error::New("private finish launch server pid is invalid");
  return Error();
}

base::Result<std::vector<std::string>> finishLaunchApplicationArgs(std::string_view pipe, std::string_view token,
                                                                   uint32_t server_pid) {
  TRY(validateApplicationFinishLaunchRequest(pipe, token, server_pid));
  return std::vector<std::string>{std::string(kFinishLaunchFlag),  "--ombrel-finish-launch-pipe",
                                  std::string(pipe),               "--ombrel-finish-launch-token",
                                  std::string(token),              "--ombrel-finish-launch-server-pid",
                                  std::to_string(server_pid)};
}

base::Result<FinishLaunchArgs> parseApplicationFinishLaunchArgs(const std::vector<std::string>& args) {
  bool any = false;
  for (const std::string& a : args) any = any || a.starts_with(kFinishLaunchFlag);
  if (!any) return FinishLaunchArgs{};
  if (args.size() != 7 || args[0] != kFinishLaunchFlag || args[1] != "--ombrel-finish-launch-pipe" ||
      args[3] != "--ombrel-finish-launch-token" || args[5] != "--ombrel-finish-launch-server-pid") {
    return base::Failf("private finish launch arguments are malformed");
  }
  FinishLaunchArgs out{true, args[2], args[4], 0};
  const std::string& pid = args[6];
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), out.serverPID);
  // Decimal as the broker writes it: no sign, no leading zero.
  if (ec != std::errc() || end != pid.data() + pid.size() || pid.empty() || pid[0] == '0') out.serverPID = 0;
  TRY(validateApplicationFinishLaunchRequest(out.pipeName, out.token, out.serverPID));
  return out;
}

Error runBoundedFinishLaunchExchange(const base::Context& ctx, int connection, std::chrono::nanoseconds limit,
                                     const std::function<Error()>& op) {
  if (connection < 0 || !op || limit <= std::chrono::nanoseconds::zero()) {
    return Error::New("finish launch exchange is invalid");
  }
  std::packaged_task<Error()> task(op);
  std::future<Error> result = task.get_future();
  std::thread worker(std::move(task));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Error outcome;
  for (;;) {
    if (result.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) {
      outcome = result.get();
      break;
    }
    Error stop = ctx.Err();
    if (!stop && std::chrono::steady_clock::now() >= deadline) stop = Error::New("finish launch handshake timed out");
    if (stop) {
      // Ends the worker's pending read or write; the pipe is closed by its owner.
      ::shutdown(connection, SHUT_RDWR);
      outcome = std::move(stop);
      break;
    }
  }
  worker.join();
  return outcome;
}

bool readFull(int fd, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd, buf + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t put = ::send(fd, buf + done, n - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace ombrel::update
