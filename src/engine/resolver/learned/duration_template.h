// Spoken durations in learned phrases. "hold jump for 2 seconds" and "hold jump for 3.5
// seconds" mean one learned command: the phrase becomes a template ("hold jump for
// {duration}") plus a duration in milliseconds, so one entry serves every duration from 80 ms to
// 30 s and its reply can be rewritten with the new duration. Numbers are digits or the words
// zero to ten; units are seconds and milliseconds, in English, German, French, Spanish, Italian
// and Portuguese.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::resolver {

inline constexpr std::string_view kDurationPlaceholder = "{duration}";
inline constexpr int64_t kDurationTemplateVersion = 1;
inline constexpr int64_t kDurationTemplateMinMs = 80;
inline constexpr int64_t kDurationTemplateMaxMs = 30000;

// One duration expression: byte offsets of its three parts in the text searched. The prefix is
// the one character before the number, or empty at the start of the text.
struct DurationExpressionMatch {
  size_t prefixBegin = 0, prefixEnd = 0;
  size_t numberBegin = 0, numberEnd = 0;
  size_t unitBegin = 0, unitEnd = 0;
};

// Every duration expression of text, left to right, without overlap; an expression followed by a
// letter or a number ("5 secsx", "2 sec3") is not one, though it still consumes its text.
// Matching ignores letter case; invalid UTF-8 never matches.
std::vector<DurationExpressionMatch> durationExpressionMatches(std::string_view text);

// False only when neither the phrase nor its trimmed, lower-cased NFC form can hold a duration
// expression: for ASCII text, no number at a word's start is followed by a unit's first letter.
// A quick test that spares the pattern most utterances; true for any non-ASCII text.
bool durationExpressionMayMatch(std::string_view phrase);

// The value of an expression in milliseconds (rounded half away from zero); none when its
// number cannot be read or does not fit.
std::optional<int64_t> durationExpressionMilliseconds(std::string_view text,
                                                      const DurationExpressionMatch& match);

struct DurationTemplatePhrase {
  std::string tmpl;  // manual-phrase form with one "{duration}"
  int64_t milliseconds = 0;
  bool ok = false;
};

// The template of a phrase with exactly one duration expression of 80 ms to 30 s, and at least
// one word around it that is not a filler word ("hold for two seconds" has none).
DurationTemplatePhrase parseDurationTemplatePhrase(std::string_view phrase);

// Some word of the template, placeholders aside, is not a filler word.
bool durationTemplateHasSafeLiteral(std::string_view tmpl);

struct ValidatedDurationTemplate {
  std::string Template;
  int64_t Version = 0;
  int64_t MinMs = 0;
  int64_t MaxMs = 0;
  bool ok = false;
};

// Checks a template proposed for a phrase: the phrase must parse to exactly this template and
// duration. Gives the template with version 1 and the limits 80 and 30000, or nothing.
ValidatedDurationTemplate ValidateDurationTemplate(std::string_view phrase, int64_t milliseconds,
                                                   std::string_view tmpl);

// The phrase names a duration that is not milliseconds (also: two durations, one out of range,
// or only filler words around it). A phrase without a duration never conflicts.
bool CacheDurationIntentConflicts(std::string_view phrase, int64_t milliseconds);

// As CacheDurationIntentConflicts for an alias, except that for a positive duration an alias
// without any duration conflicts too.
bool CacheDurationAliasIntentConflicts(std::string_view phrase, int64_t milliseconds);

// Sets the entry's template fields from its phrase when the phrase parses to the entry's
// duration, clears them otherwise; true when any changed. An absent entry changes nothing.
bool updateEntryDurationTemplate(CacheEntry* entry);

// The reply with every duration equal to old_ms spoken as new_ms in the same language; other
// text, letter case and other durations stay.
std::string rewriteDurationText(std::string_view text, int64_t new_ms, int64_t old_ms);

// "3 seconds", "1 secondo", "1500 millisekunden": whole seconds in the unit's language where
// the unit is a full form, English for abbreviations and unknown units.
std::string spokenDuration(int64_t milliseconds, std::string_view unit);

}  // namespace ombrel::resolver
