// What a page or a later launch sends the running application: a bridge call, a bridge event
// and the second-launch message. Each either parses into its record or is refused; a call
// that parses is then run through the bound methods of the App and the profile store, so that
// their argument decoders (positions, kinds, profile, binding-set and watcher records) see it
// too. The App has no services behind it and the store writes nowhere: every call ends in its
// decoder's answer or in the store's memory.
#include <nlohmann/json.hpp>

#include "app/profiles/profile_bindings.h"
#include "app/profiles/profile_store.h"
#include "app/shell/app.h"
#include "app/shell/app_bindings.h"
#include "fuzz_check.h"
#include "platform/shell/bridge_policy.h"
#include "platform/shell/bridge_table.h"
#include "platform/shell/second_launch_message.h"

namespace {

void RunBoundCall(const ombrel::platform::BridgeCall& call) {
  using namespace ombrel;
  app::App application;
  app::ProfileService store;
  store.setWriteFile([](const std::filesystem::path&, std::string_view) { return base::Error(); });
  platform::BridgeTable table;
  app::BindApp(table, application);
  app::BindProfileService(table, store, [](const std::string&, const std::function<base::Error()>& m) {
    return m();
  });
  // A known method runs; an unknown one is refused with its name.
  auto result = table.Call(call.object, call.method, call.args);
  if (!table.Find(call.object, call.method)) {
    FUZZ_CHECK(!result && result.error().Message() == "unknown method " + call.object + "." + call.method);
  }
  // Whatever a method answers goes back to the page as JSON.
  if (result) (void)result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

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
