// Events of a streaming session as the gateway sends them: decoded, then held to the rules a
// pending request applies, and an answer they carry checked as a REST answer would be.
#include "engine/gateway/streaming/streaming_event.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  auto e = gateway::DecodeStreamEvent(fuzz::Text(data, size));
  if (!e) return 0;
  (void)gateway::IsTerminalStreamEvent(e->Type);
  (void)gateway::validReadyEvent(*e);
  (void)gateway::validStreamEvent(false, *e);
  (void)gateway::validStreamEvent(true, *e);
  if (e->Response) {
    (void)engine::parseCommands<gateway::SingleActionCommand>(e->Response->Commands);
    (void)engine::parseCommands<gateway::CompositeActionCommand>(e->Response->Commands);
    (void)engine::gatewayResponseProducerAllowed(*e->Response);
  }
  return 0;
}
