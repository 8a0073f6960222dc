// The English phone dictionary that ships with the keyword model ("en.phone"): one entry per
// line, the upper-case word, a space, and its phoneme text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>

namespace ombrel::kws {

// Upper-case word → phoneme text.
using PhoneDict = std::map<std::string, std::string, std::less<>>;

// Longest line accepted, in bytes (a carriage return before the newline included); a longer
// line makes the whole dictionary unreadable.
inline constexpr size_t kMaxPhoneDictLine = 64 * 1024 - 1;
// The largest lexicon read: ten times a full pronouncing dictionary of English.
inline constexpr uint64_t kMaxPhoneDictBytes = 64u << 20;

// Each line splits at its first space into the word and everything after that space; empty
// lines and lines without a space are skipped; a later line for a word replaces an earlier one.
// None when the stream cannot be read to its end or holds an over-long line.
std::optional<PhoneDict> ParsePhoneDict(std::istream& in);

// None when the file cannot be opened or read.
std::optional<PhoneDict> LoadPhoneDict(const std::filesystem::path& path);

}  // namespace ombrel::kws
