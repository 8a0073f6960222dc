// The application's finish-launch arguments and the broker's hello check: arguments that are
// accepted build back to the same seven, and a hello passes only when it is the token's own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "update/roles/channel/finish_launch_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::update;
  const std::string text(ombrel::fuzz::Text(data, size));
  // Arguments are separated by NUL bytes; the last field doubles as a hello.
  std::vector<std::string> args;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find('\0', at);
    args.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  auto parsed = parseApplicationFinishLaunchArgs(args);
  ombrel::fuzz::NoteRead(parsed);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().Message().empty());
    return 0;
  }
  if (!parsed->present) return 0;
  auto rebuilt = finishLaunchApplicationArgs(parsed->pipeName, parsed->token, parsed->serverPID);
  FUZZ_CHECK(rebuilt && *rebuilt == args);
  const auto hello = finishLaunchHello(parsed->token);
  FUZZ_CHECK(hello && !validateFinishLaunchHello(*hello, parsed->token));
  if (args.back() != *hello) FUZZ_CHECK(validateFinishLaunchHello(args.back(), parsed->token));
  return 0;
}
