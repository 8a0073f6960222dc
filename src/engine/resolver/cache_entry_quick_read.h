// The quick reader of one learned-cache entry: reads the entry's JSON text straight into its
// record, without building a document first. It reads only what it is sure to read exactly as
// the record reader (ReadJson) does and declines everything else, so a caller falls back to
// that reader for the entry.
#pragma once

#include <string_view>

#include "engine/resolver/cache_records.h"

namespace ombrel::resolver {

// text is one syntactically valid JSON value (base::CheckJsonSyntax). True when out now holds
// exactly what ReadJson(nlohmann::json::parse(text), out) gives a fresh entry; false, with out
// in any state, when the text holds something left to that reader: not an object, an escaped,
// unknown or repeated key, a value of a type ReadJson refuses or reads with care (a composite, a
// number out of range, an unpaired surrogate escape, a time that does not parse).
// The texts that repeat from entry to entry (policy IDs, fingerprints, versions, locales, kinds)
// come from table when one is given, so that the entries it reads share them.
bool ReadCacheEntryQuickly(std::string_view text, CacheEntry& out,
                           base::SharedTextTable* table = nullptr);

}  // namespace ombrel::resolver
