// What a page or a later launch sends the running application: a bridge call, a bridge event
// and the second-launch message. Each either parses into its record or is refused; a call that
// parses is then run through the table the application binds, every object of it, built by
// the application's own wiring in a private home. The services are not started (nothing is
// loaded, no engine runs) and the start-up gate is open, so each call reaches its method's
// decoder at once and, past it, the method on an unstarted service: an error answer or a
// change in the private home, never a crash.
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "ombrel/services.h"
#include "platform/shell/bridge_policy.h"
#include "platform/shell/bridge_table.h"
#include "platform/shell/second_launch_message.h"

namespace {

using namespace ombrel;

program::Services* services = nullptr;

void RunBoundCall(const platform::BridgeCall& call) {
  const platform::BridgeTable& table = *services->table;
  // A known method runs; an unknown one is refused with its name.
  auto result = table.Call(call.object, call.method, call.args);
  if (!table.Find(call.object, call.method)) {
    FUZZ_CHECK(!result && result.error().Message() == "unknown method " + call.object + "." + call.method);
  }
  // Whatever a method answers goes back to the page as JSON.
  if (result) (void)result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The services keep their tasks and caches across inputs.
  fuzz::WithoutPerInputLeakCheck(argc, argv);
  std::string home = (fuzz::ScratchRoot() / "ombrel-fuzz-bridge-XXXXXX").string();
  FUZZ_CHECK(::mkdtemp(home.data()) != nullptr);
  fuzz::RemovedAtExit(home);
  for (const char* sub : {"/config", "/data", "/cache", "/run"}) {
    std::filesystem::create_directories(home + sub);
  }
  std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  FUZZ_CHECK(::chdir(home.c_str()) == 0);  // what an unstarted service writes goes here too
  services = new program::Services(/*headless=*/true, {});
  // Not started: the held calls run at once.
  (void)services->gate.Finish(base::Error::New("fuzzing: the services are not started"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::platform;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  if (auto call = ParseBridgeCall(in)) {
    FUZZ_CHECK(!call->object.empty() && !call->method.empty() && call->args.is_array());
    RunBoundCall(*call);
  }
  if (auto event = ParseBridgeEvent(in)) FUZZ_CHECK(!event->name.empty());
  if (auto msg = DecodeSecondLaunchMessage(in)) {
    std::string frame = EncodeSecondLaunchMessage(msg->args, msg->working_dir);
    auto again = DecodeSecondLaunchMessage(std::string_view(frame).substr(4));
    FUZZ_CHECK(again && again->args == msg->args);
  }
  return 0;
}
