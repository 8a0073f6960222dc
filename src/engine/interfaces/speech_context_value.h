// Values carried by a context. base::Context carries none of its own, so the speech code
// attaches its per-utterance objects (the speech output, a qualification record) to the
// contexts it makes here. The registry holds neither the context nor the value: an entry is
// gone once either of them is.
#pragma once

#include <memory>

#include "base/concurrency/context.h"

namespace ombrel::engine {

// key is the address of a private object of the attaching code. The background context
// carries nothing.
void AttachContextValue(const base::Context& ctx, const void* key, std::weak_ptr<void> value);
std::shared_ptr<void> ContextValue(const base::Context& ctx, const void* key);

}  // namespace ombrel::engine
