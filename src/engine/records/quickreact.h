// The quick-react policy the pipeline is built with.
#pragma once

#include "engine/interfaces/resolver.h"

namespace ombrel::engine {

// A learned-phrase cache hit (source exactly "cached") with a reply text and an executable
// action type; never when flag is set.
class defaultQuickReactEvaluator final : public QuickReactEvaluator {
 public:
  bool Qualifies(const ResolveResult& result, bool flag) override;
};

}  // namespace ombrel::engine
