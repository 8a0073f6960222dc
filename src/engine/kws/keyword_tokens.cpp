#include "engine/kws/keyword_tokens.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "base/files/read_file.h"

namespace ombrel::kws {
namespace {

// What the runtime's std::stof accepts without throwing: a leading number, in range.
bool ParsesAsFloat(const std::string& s) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  (void)std::strtof(s.c_str(), &end);
  return end != s.c_str() && errno != ERANGE;
}

}  // namespace

TokenSet ParseTokens(std::string_view text) {
  TokenSet tokens;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string symbol, id;
    // A line with one field is the runtime's way of writing the space token.
    if (fields >> symbol >> id) tokens.insert(symbol);
  }
  return tokens;
}

std::optional<TokenSet> LoadTokens(const std::filesystem::path& path) {
  base::Result<std::string> text = base::ReadUserFile(path, kMaxTokensFileBytes);
  if (!text) return std::nullopt;
  return ParseTokens(*text);
}

bool KeywordsUseOnlyTokens(std::string_view keywords, const TokenSet& tokens) {
  std::istringstream lines{std::string(keywords)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (tokens.contains(word)) continue;
      switch (word[0]) {
        case ':':
        case '#':
          if (!ParsesAsFloat(word.substr(1))) return false;
          break;
        case '@':
          break;
        default:
          return false;
      }
    }
  }
  return true;
}

}  // namespace ombrel::kws
