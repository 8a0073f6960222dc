#include "engine/resolver/learned/state_words.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <unordered_map>

#include "engine/commandtext/command_text.h"
#include "base/text/unicode.h"
#include "base/text/split.h"

namespace ombrel::resolver {
namespace {

bool OneOf(std::string_view w, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

struct FlaggedWords {
  std::span<const std::string_view> words;
  unsigned flag;
};

// Every word of the lists to the flags of the lists it is in.
std::unordered_map<std::string, unsigned> WordFlags(std::initializer_list<FlaggedWords> lists) {
  std::unordered_map<std::string, unsigned> flags;
  for (const FlaggedWords& list : lists) {
    for (std::string_view w : list.words) flags[std::string(w)] |= list.flag;
  }
  return flags;
}

}  // namespace

std::string StateSignature(std::string_view phrase) {
  return StateSignatureOfWords(base::SplitSpaces(commandtext::ManualPhrase(phrase)));
}

std::string StateSignatureOfWords(const std::vector<std::string>& words) {
  static constexpr std::string_view kPositive[]{
      "on", "open", "enable", "raise", "increase", "up", "deploy", "extend"};
  static constexpr std::string_view kNegative[]{
      "off", "close", "disable", "lower", "decrease", "down", "retract", "stow"};
  // Each word to its sides, so a word costs one lookup rather than a pass over both lists.
  static const auto kSides = WordFlags({{kPositive, 1}, {kNegative, 2}});
  unsigned sides = 0;
  for (const std::string& w : words) {
    if (auto it = kSides.find(w); it != kSides.end()) sides |= it->second;
  }
  if (sides == 3) return "positive+negative";
  if (sides == 1) return "positive";
  if (sides == 2) return "negative";
  return {};
}

unsigned stateIntentForPhrase(std::string_view phrase) {
  return stateIntentOfWords(base::SplitSpaces(commandtext::ManualPhrase(phrase)));
}

unsigned stateIntentOfWords(const std::vector<std::string>& words) {
  static constexpr std::string_view kOn[]{
      "on", "open", "enable", "enabled", "deploy", "extend", "activate", "activated"};
  static constexpr std::string_view kOff[]{
      "off", "close", "disable", "disabled", "stow", "retract", "deactivate", "deactivated"};
  static constexpr std::string_view kIncrease[]{
      "up", "max", "full", "more", "boost", "raise", "higher", "maximum", "increase"};
  static constexpr std::string_view kDecrease[]{
      "min", "down", "less", "lower", "reduce", "minimum", "decrease"};
  static const auto kIntents = WordFlags({{kOn, 1}, {kOff, 2}, {kIncrease, 4}, {kDecrease, 8}});
  unsigned flags = 0;
  for (const std::string& w : words) {
    if (w.size() < 2 || w.size() > 11) continue;
    if (auto it = kIntents.find(w); it != kIntents.end()) flags |= it->second;
  }
  return flags;
}

bool stateIntentConflicts(std::string_view a, std::string_view b) {
  unsigned fa = stateIntentForPhrase(a), fb = stateIntentForPhrase(b);
  return fa != 0 && fb != 0 && (fa & fb) == 0;
}

bool phraseRequestsReset(std::string_view phrase) {
  static constexpr std::string_view kReset[]{
      "reset", "center", "centre", "balance", "equalise", "equalize", "rebalance"};
  for (std::string_view w : base::Fields(phrase)) {
    if (OneOf(w, kReset)) return true;
  }
  return false;
}

bool isResetLikeAction(std::string_view action_id) {
  std::string id = base::TrimLower(action_id);
  return id.find("reset") != std::string::npos || id.find("rebalance") != std::string::npos ||
         id.find("equalize") != std::string::npos;
}

}  // namespace ombrel::resolver
