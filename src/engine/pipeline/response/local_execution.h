// Rules of local command execution that depend on the result alone.
#pragma once

#include "engine/records/resolve_result.h"

namespace ombrel::engine {

// Matched, a non-blank action, source "cached" or "proximity" and a type local execution may
// run: the results whose success is committed back to the learned cache.
bool isLearnedCacheNaturalHit(const ResolveResult& r);
// A learned-cache hit with no reply of its own but a generic one: its reply is spoken after
// the commit, possibly as a freshly enriched variant.
bool localNaturalResultNeedsDeferredEnrichmentTTS(const ResolveResult& r);

}  // namespace ombrel::engine
