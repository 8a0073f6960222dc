// Checks a keyword list against the model's token table before the speech runtime sees it: the
// runtime ends the whole process (instead of failing) on a keyword token the model does not
// have, or on a malformed score or threshold entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ombrel::kws {

using TokenSet = std::set<std::string, std::less<>>;

// The largest "tokens.txt" read; real ones hold a few thousand short lines.
inline constexpr uint64_t kMaxTokensFileBytes = 16u << 20;

// The symbols of a "tokens.txt" (the first field of each line); none when it cannot be read,
// is no regular file or is larger than kMaxTokensFileBytes.
std::optional<TokenSet> LoadTokens(const std::filesystem::path& path);
// The same from the file's text.
TokenSet ParseTokens(std::string_view text);

// True when every line of the keyword text, split at white space, holds only model tokens,
// ":score" and "#threshold" entries with a number, and "@label" entries.
bool KeywordsUseOnlyTokens(std::string_view keywords, const TokenSet& tokens);

}  // namespace ombrel::kws
