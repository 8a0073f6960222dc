// Spoken durations in phrases and replies: expression matching, templates and their checks,
// and the rewrite of a reply for another duration.
//
// Input: the phrase, a line feed, then the reply text. The duration is derived from the input.
#include "base/text/unicode.h"
#include "engine/resolver/learned/duration_template.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::resolver;
  const auto [phrase, reply] = ombrel::fuzz::SplitLine(ombrel::fuzz::Text(data, size));
  size_t previous_end = 0;
  for (const DurationExpressionMatch& m : durationExpressionMatches(phrase)) {
    FUZZ_CHECK(m.prefixBegin <= m.prefixEnd && m.prefixEnd <= m.numberBegin);
    FUZZ_CHECK(m.numberBegin < m.numberEnd && m.numberEnd <= m.unitBegin);
    FUZZ_CHECK(m.unitBegin < m.unitEnd && m.unitEnd <= phrase.size());
    FUZZ_CHECK(m.prefixBegin >= previous_end);
    previous_end = m.unitEnd;
    if (auto ms = durationExpressionMilliseconds(phrase, m)) {
      (void)spokenDuration(*ms, phrase.substr(m.unitBegin, m.unitEnd - m.unitBegin));
    }
  }
  // The quick test skips the pattern only where neither the phrase nor its normal form holds
  // an expression.
  if (!durationExpressionMayMatch(phrase)) {
    FUZZ_CHECK(durationExpressionMatches(phrase).empty());
    FUZZ_CHECK(durationExpressionMatches(
                   ombrel::base::NormalizeNFC(ombrel::base::TrimLower(ombrel::base::NormalizeNFC(phrase))))
                   .empty());
  }
  const DurationTemplatePhrase t = parseDurationTemplatePhrase(phrase);
  ombrel::fuzz::NoteRead(t.ok);
  if (t.ok) {
    FUZZ_CHECK(t.milliseconds >= kDurationTemplateMinMs && t.milliseconds <= kDurationTemplateMaxMs);
    FUZZ_CHECK(durationTemplateHasSafeLiteral(t.tmpl));
    const ValidatedDurationTemplate v = ValidateDurationTemplate(phrase, t.milliseconds, t.tmpl);
    FUZZ_CHECK(v.ok && v.Template == t.tmpl);
    FUZZ_CHECK(!CacheDurationIntentConflicts(phrase, t.milliseconds));
    (void)rewriteDurationText(reply, 2500, t.milliseconds);
  }
  const int64_t ms = static_cast<int64_t>(reply.size()) * 37 - 100;
  (void)CacheDurationIntentConflicts(phrase, ms);
  (void)CacheDurationAliasIntentConflicts(phrase, ms);
  (void)rewriteDurationText(reply, ms, 1000);
  (void)spokenDuration(ms, reply);
  CacheEntry entry;
  entry.Phrase = std::string(phrase);
  entry.DurationMs = t.ok ? t.milliseconds : ms;
  (void)updateEntryDurationTemplate(&entry);
  return 0;
}
