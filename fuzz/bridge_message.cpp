// What a page or a later launch sends the running application: a bridge call, a bridge event
// and the second-launch message. Each either parses into its record or is refused.
#include "fuzz_check.h"
#include "platform/shell/bridge_policy.h"
#include "platform/shell/second_launch_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::platform;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  if (auto call = ParseBridgeCall(in)) {
    FUZZ_CHECK(!call->object.empty() && !call->method.empty() && call->args.is_array());
  }
  if (auto event = ParseBridgeEvent(in)) FUZZ_CHECK(!event->name.empty());
  if (auto msg = DecodeSecondLaunchMessage(in)) {
    std::string frame = EncodeSecondLaunchMessage(msg->args, msg->working_dir);
    auto again = DecodeSecondLaunchMessage(std::string_view(frame).substr(4));
    FUZZ_CHECK(again && again->args == msg->args);
  }
  return 0;
}
