// Whether the gateway is working on a command right now: the pipeline's own resolve, or any
// number of one-time gateway command tests. The observer (the working indicator) hears the
// combined answer at every change, under this object's lock so the answers arrive in order.
#pragma once

#include <functional>
#include <mutex>

#include "base/concurrency/context.h"

namespace ombrel::app::overlay {

class ResolveActivity {
 public:
  void SetObserver(std::function<void(bool)> observer);

  // The boolean of every "ombrel:resolve-activity" event of the pipeline.
  void setPipelineResolveActivity(bool active);

  // Called just before a gateway command test sends its resolve. The returned action ends it;
  // the end of ctx ends it too, whichever comes first counting once.
  std::function<void()> beginGatewayTestResolveActivity(const base::Context& ctx);

 private:
  void notifyLocked();

  std::mutex mu_;
  std::function<void(bool)> observer_;
  bool pipelineResolveActive_ = false;
  int gatewayTestResolveCount_ = 0;
};

}  // namespace ombrel::app::overlay
