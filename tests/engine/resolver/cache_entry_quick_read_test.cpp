// The quick entry reader must read every entry it accepts exactly as the record reader over
// the parsed document does, and decline whatever that reader refuses or the parser rejects.
#include "engine/resolver/cachefile/cache_entry_quick_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/formats/json_raw.h"

namespace ombrel::resolver {
namespace {

// The entry as the file format writes it, so two records compare by every field.
std::string Encoded(const CacheEntry& e) {
  CacheFile file;
  file.Entries.push_back(e);
  auto bytes = EncodeCacheFile(file);
  return bytes ? *bytes : "unencodable: " + bytes.error().Message();
}

struct Reference {
  bool readable = false;  // the document parses and the record reader accepts it
  CacheEntry entry;
};

Reference ReadByDocument(const std::string& text) {
  Reference r;
  try {
    r.readable = !ReadJson(nlohmann::json::parse(text), r.entry);
  } catch (const nlohmann::json::exception&) {
    r.readable = false;
  }
  return r;
}

// Accepted means equal to the record reader; declined is always allowed, and required when
// the record reader fails.
void ExpectAgrees(const std::string& text, bool want_quick) {
  SCOPED_TRACE(text);
  ASSERT_FALSE(base::CheckJsonSyntax(text));
  const Reference want = ReadByDocument(text);
  CacheEntry got;
  const bool quick = ReadCacheEntryQuickly(text, got);
  EXPECT_EQ(quick, want_quick);
  if (quick) {
    ASSERT_TRUE(want.readable);
    EXPECT_EQ(Encoded(got), Encoded(want.entry));
  }
}

TEST(CacheEntryQuickReadTest, ReadsWhatTheRecordReaderReadsAndDeclinesTheRest) {
  struct Case {
    const char* text;
    bool quick;
  };
  const Case cases[] = {
      {R"({})", true},
      {R"( { "phrase" : "open map" , "action":"a1" } )", true},
      {R"({"phrase":null,"confidence":null,"keywords":null,"stale":null,"composite":null,"created_at":null})", true},
      {R"({"phrase":"say \"hi\" \\ \/ \b\f\n\r\t \u00e9\u0000 \ud83d\ude00 \u2028 \u003ctag\u003e"})", true},
      {R"({"keywords":["a",null,"",  "\u00e9"],"max_gap":-3,"hit_count":0,"duration_ms":-0})", true},
      {R"({"confidence":1,"max_gap":9223372036854775807})", true},
      {R"({"confidence":-12})", true},
      {R"({"confidence":18446744073709551615})", true},
      {R"({"confidence":0.1e-2})", true},
      {R"({"confidence":-0.0})", true},
      {R"({"confidence":1E+2})", true},
      {R"({"confidence":4.9e-324})", true},
      {R"({"strict_order":true,"contextual":false,"stale":true})", true},
      {R"({"created_at":"2026-12-27T10:00:00.123456789+02:00","expires_at":"0001-01-01T00:00:00Z"})", true},
      {R"({"keywords":[]})", true},
      // Left to the record reader, which reads them or refuses them.
      {R"(null)", false},
      {R"([])", false},
      {R"({"phrase":"a","phrase":"b"})", false},
      {R"({"phr\u0061se":"a"})", false},
      {R"({"unknown":1})", false},
      {R"({"unknown":"\ud800"})", false},
      {R"({"unknown":1e999})", false},
      {R"({"phrase":"\ud800"})", false},
      {R"({"phrase":"\udc00x"})", false},
      {R"({"phrase":"\ud800\u0041"})", false},
      {R"({"phrase":1})", false},
      {R"({"phrase":["a"]})", false},
      {R"({"max_gap":1.0})", false},
      {R"({"max_gap":1e2})", false},
      {R"({"max_gap":9223372036854775808})", false},
      {R"({"max_gap":-9223372036854775809})", false},
      {R"({"max_gap":"1"})", false},
      {R"({"confidence":1e999})", false},
      {R"({"confidence":123456789012345678901234567890})", false},
      {R"({"confidence":"0.5"})", false},
      {R"({"stale":1})", false},
      {R"({"keywords":"a"})", false},
      {R"({"keywords":[1]})", false},
      {R"({"created_at":"yesterday"})", false},
      {R"({"created_at":5})", false},
      {R"({"composite":{"actions":["a","b"],"inter_action_delay_ms":5}})", false},
  };
  for (const Case& c : cases) ExpectAgrees(c.text, c.quick);
}

// The decoder checks the syntax only of the entries the quick reader declines, so the reader
// must decline every text that is not valid JSON, read alone or after valid entries.
TEST(CacheEntryQuickReadTest, DeclinesEveryTextThatIsNotValidJson) {
  const std::string cases[] = {
      R"({"max_gap":01})",
      R"({"hit_count":-})",
      R"({"confidence":1.})",
      R"({"confidence":.5})",
      R"({"confidence":+1})",
      R"({"confidence":1e})",
      R"({"confidence":1e+})",
      R"({"confidence":-.5})",
      "{\"phrase\":\"tab\there\"}",
      "{\"phrase\":\"line\nbreak\"}",
      "{\"action\":\"act\x01\"}",
      "{\"keywords\":[\"a\x1f\"]}",
      "{\"phrase\":\"\xff\"}",
      "{\"phrase\":\"open \xc3\"}",
      "{\"action\":\"\xc0\xaf\"}",
      "{\"speech_locale\":\"\xe2\x82\"}",
      "{\"phrase\":\"a\\u00e9\x7f\x80\"}",
      R"({"phrase":"a\x"})",
      R"({"phrase":"a\u12"})",
      R"({"phrase":"a)",
      R"({"phrase":"a",})",
      R"({"phrase" "a"})",
      R"({"stale":tru})",
      R"({"stale":null,,"phrase":"a"})",
      R"({"keywords":["a",]})",
      R"({"keywords":["a" "b"]})",
      R"({"phrase":"a"} x)",
  };
  CacheEntryQuickReadShared shared;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(base::CheckJsonSyntax(text));
    CacheEntry alone, after;
    EXPECT_FALSE(ReadCacheEntryQuickly(text, alone));
    ASSERT_TRUE(ReadCacheEntryQuickly(R"({"phrase":"a","action":"act","speech_locale":"en-US"})", after, &shared));
    EXPECT_FALSE(ReadCacheEntryQuickly(text, after, &shared));
  }
}

// A large generated cache: every entry the encoder writes is read quickly, and the file
// decodes (on several threads) exactly as the whole-document reader decodes it.
TEST(CacheEntryQuickReadTest, AGeneratedCacheDecodesAsTheWholeDocumentReader) {
  std::mt19937_64 rng(54);
  const std::vector<std::string> words{"open", "the", "map", "\u00e9nergie", "\"quoted\"", "back\\slash",
                                       "<tag>", "&", "\u2028", "\U0001F600", "tab\there", "", " "};
  auto text = [&](int max_words) {
    std::string s;
    const int n = static_cast<int>(rng() % (max_words + 1));
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + words[rng() % words.size()];
    return s;
  };
  auto time = [&] {
    if (rng() % 3 == 0) return base::Time{};
    auto t = base::ParseRFC3339("2026-01-02T03:04:05.123456789Z");
    return *t;
  };
  CacheFile file;
  file.Version = 2;
  file.ContextHash = "ctx";
  file.StarterGeneration = StarterGenerationState{};
  file.StarterGeneration->Rejected = {{"duplicate", 3}};
  for (int i = 0; i < 12000; ++i) {
    CacheEntry e;
    e.EntryID = rng() % 2 ? "" : "id-" + std::to_string(i);
    e.Phrase = text(6);
    e.Action = "act_" + std::to_string(rng() % 500);
    e.ActionType = rng() % 2 ? "single_action" : "composite_action";
    if (rng() % 50 == 0) e.Composite = engine::CompositeDefinition{{"a", "b"}, 250};
    e.Source = rng() % 2 ? "learned" : "starter_generated";
    e.EntryKind = rng() % 2 ? "primary" : "alias";
    e.AliasGroup = text(3);
    e.BindingSetID = rng() % 3 ? "" : "set-" + std::to_string(rng() % 4);
    e.Confidence = std::ldexp(static_cast<double>(rng() % 100000), -static_cast<int>(rng() % 40));
    e.DurationMs = static_cast<int64_t>(rng() % 100000) - 50000;
    e.VariableDurationMaxMs = static_cast<int64_t>(rng());
    std::vector<std::string> keywords;
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) keywords.push_back(text(1));
    e.Keywords = keywords;
    e.MaxGap = static_cast<int64_t>(rng() % 4);
    e.StrictOrder = rng() % 2;
    e.Contextual = rng() % 5 == 0;
    e.TTSText = text(4);
    e.SpeechLocale = rng() % 2 ? "en-US" : "fr";
    e.HitCount = static_cast<int64_t>(rng() % 1000);
    e.LastHitAt = time();
    e.CreatedAt = time();
    e.ExpiresAt = time();
    e.Stale = rng() % 7 == 0;
    file.Entries.push_back(std::move(e));
  }
  const std::string bytes = EncodeCacheFile(file).value();
  ASSERT_GE(bytes.size(), 1u << 20);  // large enough for the parallel way

  size_t quick = 0;
  std::string_view entries;
  for (const auto& [key, value] : base::SplitJsonObject(bytes)) {
    if (key == "entries") entries = value;
  }
  for (const std::string_view item : base::SplitJsonArray(entries)) {
    CacheEntry e;
    if (ReadCacheEntryQuickly(item, e)) ++quick;
  }
  EXPECT_GT(quick, 11500u);  // only the composites are left to the record reader

  auto parallel = DecodeCacheFile(bytes);
  auto whole = DecodeCacheFileWhole(bytes);
  ASSERT_TRUE(parallel && whole);
  EXPECT_EQ(EncodeCacheFile(*parallel).value(), EncodeCacheFile(*whole).value());
  EXPECT_EQ(EncodeCacheFile(*parallel).value(), bytes);

  // Decoded over a text it gives back as it goes: the same record, and the text's inner pages
  // read as zeros afterwards.
  std::string given = bytes;
  {
    const auto outline = OutlineCacheFile(given);
    ASSERT_TRUE(outline);
    const auto giving = DecodeOutlinedCacheFile(*outline, std::span<char>(given));
    ASSERT_TRUE(giving);
    EXPECT_EQ(EncodeCacheFile(*giving).value(), bytes);
  }
  EXPECT_GT(std::count(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(bytes.size()), '\0'), 0);

  // The file is split by its outline before its parts are checked: damage to the outline gives
  // the whole-document reader's answer all the same.
  auto replaced = [&](std::string_view what, std::string_view with, size_t from = 0) {
    std::string out = bytes;
    const size_t at = out.find(what, from);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) out.replace(at, what.size(), with);
    return out;
  };
  const std::pair<const char*, std::string> damages[] = {
      {"a stray closing bracket", replaced("},{", "}],{")},
      {"a stray opening brace", replaced("},{", "},{{")},
      {"a missing comma", replaced("},{", "}{")},
      {"a trailing comma", replaced("}]", "},]")},
      {"an unclosed string", replaced("\"phrase\":\"", "\"phrase\":\"\\")},
      {"the list inside a string", replaced("\"entries\":", "\"x\":\"\",\"entries\":")},
      {"an escaped key", replaced("\"entries\"", "\"entr\\u0069es\"")},
      {"a second top-level value", bytes + " {}"},
      {"an unknown key with an overflowing number", replaced("{\"phrase\"", "{\"n\":1e999,\"phrase\"")},
      // Inside an entry the quick reader takes: it checks what no other step does there.
      {"a raw control byte in a phrase", replaced("\"phrase\":\"", "\"phrase\":\"\x01", bytes.size() / 2)},
      {"invalid UTF-8 in a repeated text", replaced("\"action\":\"", "\"action\":\"\xe9", bytes.size() / 2)},
      {"a number with a leading zero", replaced("\"hit_count\":", "\"hit_count\":0", bytes.size() / 2)},
      {"a number without digits after its point", replaced("\"hit_count\":", "\"hit_count\":1.", bytes.size() / 2)},
  };
  for (const auto& [name, damaged] : damages) {
    SCOPED_TRACE(name);
    auto a = DecodeCacheFile(damaged);
    auto b = DecodeCacheFileWhole(damaged);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) {
      EXPECT_EQ(a.error().Message(), b.error().Message());
    } else {
      EXPECT_EQ(EncodeCacheFile(*a).value(), EncodeCacheFile(*b).value());
    }
  }
}

}  // namespace
}  // namespace ombrel::resolver
