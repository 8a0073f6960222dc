#include "app/shell/finish_launch.h"

#include <charconv>

namespace ombrel::app {
namespace {

constexpr std::string_view kFlag = "--ombrel-finish-launch";
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\Halvorn.Ombrel.FinishLaunch.";

bool IsHexToken(std::string_view t) {
  if (t.size() != 64) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

base::Result<FinishLaunchArgs> parseApplicationFinishLaunchArgs(const std::vector<std::string>& args) {
  bool any = false;
  for (const std::string& a : args) any = any || a.starts_with(kFlag);
  if (!any) return FinishLaunchArgs{};
  if (args.size() != 7 || args[0] != kFlag || args[1] != "--ombrel-finish-launch-pipe" ||
      args[3] != "--ombrel-finish-launch-token" || args[5] != "--ombrel-finish-launch-server-pid") {
    return base::Failf("private finish launch arguments are malformed");
  }
  FinishLaunchArgs out{true, args[2], args[4], 0};
  if (!IsHexToken(out.token)) return base::Failf("private finish launch token is invalid");
  if (out.pipeName != std::string(kPipePrefix) + out.token) {
    return base::Failf("private finish launch pipe is invalid");
  }
  const std::string& pid = args[6];
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), out.serverPID);
  if (ec != std::errc() || end != pid.data() + pid.size() || out.serverPID == 0) {
    return base::Failf("private finish launch server pid is invalid");
  }
  return out;
}

base::Result<std::vector<std::string>> CompleteFinishLaunchHandshake(const base::Context& ctx,
                                                                     std::vector<std::string> args) {
  const FinishLaunchArgs parsed = TRY(parseApplicationFinishLaunchArgs(args));
  if (!parsed.present) return args;
  if (ctx.IsDone()) return base::Failf("finish launch context is required");
  // The updater's pipe server is not part of this build: nothing can prove the hand-over.
  return base::Failf("open private finish launch pipe: no updater hand-over in this build");
}

}  // namespace ombrel::app
