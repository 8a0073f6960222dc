// The learned-phrase cache service wired into the voice engine: each engine start hands it the
// resolver, rebuilder and cache store it reads and changes, and its clearing disarms the
// running pipeline's guided command.
#pragma once

#include <memory>

#include "app/commands/cache_service.h"
#include "app/voiceengine/collaborators.h"

namespace ombrel::program {

std::shared_ptr<app::engineCacheService> EngineCacheServiceOf(std::shared_ptr<app::CacheService> cache);

}  // namespace ombrel::program
