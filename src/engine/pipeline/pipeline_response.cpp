// The pipeline's own operation on sequences, handed to the response stage.
#include "engine/pipeline/pipeline.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/errors/log.h"

namespace ombrel::engine {

void Pipeline::CancelSequence() { response_.CancelSequence(); }

}  // namespace ombrel::engine
