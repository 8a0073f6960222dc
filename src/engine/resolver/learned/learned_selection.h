// Learned hits are only candidates until the command they led to has succeeded; these are the
// pure parts of recording and checking such a selection.
#pragma once

#include <string>

#include "base/crypto/sha256.h"
#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::resolver {

struct selectedLearnedHit;

// "exact", "template" or "proximity" for a starter-generated entry; "" for any other.
std::string starterMatcherKindFor(const CacheEntry& entry, const std::string& resolution_source);
// SHA-256 of the entry's JSON form: any change of any field changes it. Zero bytes when the
// entry cannot be encoded.
base::Sha256Digest selectedLearnedHitEntryFingerprint(const CacheEntry* entry);
// The entry is still exactly the one the snapshot was taken of.
bool selectedLearnedHitEntryMatches(const CacheEntry* entry, const selectedLearnedHit& snapshot);
// "composite_action" for a composite entry, else its action type.
std::string selectedActionType(const CacheEntry& entry);

}  // namespace ombrel::resolver
