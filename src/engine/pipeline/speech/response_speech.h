// What the response stage asks of speech output: its replies (requests, and command replies of
// the spoken copy, streamed while speech streams), the thinking filler of a cloud answer, the
// variant enrichment of a gateway answer or a local hit, and the filler-qualification harness an
// outcome reports to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/concurrency/channel.h"
#include "base/concurrency/context.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/speech/tts_variant_request_context.h"
#include "engine/records/resolve_result.h"
#include "engine/records/tts_request.h"

namespace ombrel::engine {

class FillerQualification;

class ResponseSpeech {
 public:
  virtual void speakRequest(TTSRequest request) = 0;
  // In the response locale.
  virtual std::string commandSpokenCopy(const std::string& key,
                                        const std::vector<std::string>& args = {}) = 0;
  virtual void speakCopy(const std::string& key, const std::vector<std::string>& args = {}) = 0;
  virtual bool streamingEnabled() = 0;
  // Waits for the end.
  virtual void speakStreamingRequest(const base::Context& ctx, TTSRequest request) = 0;
  virtual std::function<void()> startThinkingProgress(const base::Context& ctx,
                                                      const std::string& commandID, bool detach,
                                                      std::function<bool()> stillCurrent) = 0;
  virtual void queueTTSVariantEnrichmentFromGatewayResponseForAuthority(
      const gateway::AIResponse* response, const ttsVariantRequestContext& context,
      const gatewayResolveAuthority& authority) = 0;
  virtual std::shared_ptr<base::Channel<std::string>>
  queueTTSVariantEnrichmentFromLocalHitForAuthority(const std::string& transcript,
                                                    const ResolveResult& result,
                                                    const gatewayResolveAuthority& authority) = 0;
  // None outside a qualification run.
  virtual std::shared_ptr<FillerQualification> currentFillerQualification() = 0;

 protected:
  ~ResponseSpeech() = default;
};

}  // namespace ombrel::engine
