// The AI gateway client as the engine holds it, and the optional capabilities of its HTTP
// implementation that the pipeline asks for at each use.
#pragma once

#include <string>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/records/records.h"

namespace ombrel::gateway {

class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<TTSAudioResponse> GenerateTTSAudio(const base::Context& ctx,
                                                          const TTSGenerateRequest& req) = 0;
  virtual base::Result<AIResponse> ResolveIntent(const base::Context& ctx,
                                                 const ResolveRequest& req) = 0;
  virtual base::Result<AIResponse> ResolveSystem(const base::Context& ctx,
                                                 const SystemRequest& req) = 0;
  virtual base::Error SubmitCorrection(const base::Context& ctx, const CorrectionRequest& req) = 0;
};

}  // namespace ombrel::gateway
