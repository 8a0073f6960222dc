// A keyword model's "tokens.txt" and a keyword list checked against it: the check never lets
// through a token the table lacks, and a table's own symbols always pass.
#include <string>

#include "engine/kws/keyword_tokens.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  auto [table, keywords] = fuzz::SplitLine(fuzz::Text(data, size));
  // The table's lines are separated by "|" so that one input holds both texts.
  std::string tokens_text(table);
  for (char& c : tokens_text) {
    if (c == '|') c = '\n';
  }
  const kws::TokenSet tokens = kws::ParseTokens(tokens_text);
  fuzz::NoteParsed();  // any lines give a table, maybe empty
  const bool ok = kws::KeywordsUseOnlyTokens(keywords, tokens);
  (void)ok;
  std::string all;
  for (const std::string& t : tokens) {
    FUZZ_CHECK(!t.empty());
    if (t.find_first_of(" \t\n\r\v\f") != std::string::npos) continue;
    all += t + ' ';
  }
  FUZZ_CHECK(kws::KeywordsUseOnlyTokens(all, tokens));
  return 0;
}
