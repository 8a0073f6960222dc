// The quick reader of one learned-cache entry: reads the entry's JSON text straight into its
// record, without building a document first. It reads only what it is sure to read exactly as
// the record reader (ReadJson) does and declines everything else, so a caller falls back to
// that reader for the entry.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/text/shared_text.h"
#include "base/time/time.h"
#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::resolver {

// What the entries one decoder reads in turn hold in common: the texts that repeat from entry
// to entry (policy IDs, fingerprints, versions, locales, kinds) come from one table, so that the
// entries share them, and each field's last text and time are kept to be taken again without
// looking them up or parsing them when the next entry holds the same. Every text is made in
// the decoder's arena.
struct CacheEntryQuickReadShared {
  base::SharedTextArena arena;  // before the table, which holds texts of it
  base::SharedTextTable table;
  std::array<base::SharedText, 64> lastText{};  // by field
  struct LastTime {
    std::string literal;
    base::Time time;
  };
  std::array<LastTime, 64> lastTime{};  // by field
};

// True only when text is one valid JSON value (as base::CheckJsonSyntax says) and out now holds
// exactly what ReadJson(nlohmann::json::parse(text), out) gives a fresh entry; false, with out
// in any state, for text that is not valid JSON and for text that holds something left to that
// reader: not an object, an escaped, unknown or repeated key, a value of a type ReadJson refuses
// or reads with care (a composite, a number out of range, an unpaired surrogate escape, a time
// that does not parse). The caller checks the syntax only of what it declines.
bool ReadCacheEntryQuickly(std::string_view text, CacheEntry& out,
                           CacheEntryQuickReadShared* shared = nullptr);

}  // namespace ombrel::resolver
