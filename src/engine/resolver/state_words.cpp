#include "engine/resolver/state_words.h"

#include <algorithm>
#include <initializer_list>
#include <span>

#include "engine/commandtext/command_text.h"
#include "engine/resolver/text_util.h"

namespace ombrel::resolver {
namespace {

bool OneOf(std::string_view w, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

}  // namespace

std::string StateSignature(std::string_view phrase) {
  return StateSignatureOfWords(SplitSpaces(commandtext::ManualPhrase(phrase)));
}

std::string StateSignatureOfWords(const std::vector<std::string>& words) {
  static constexpr std::string_view kPositive[]{
      "on", "open", "enable", "raise", "increase", "up", "deploy", "extend"};
  static constexpr std::string_view kNegative[]{
      "off", "close", "disable", "lower", "decrease", "down", "retract", "stow"};
  bool positive = false, negative = false;
  for (const std::string& w : words) {
    positive = positive || OneOf(w, kPositive);
    negative = negative || OneOf(w, kNegative);
  }
  if (positive && negative) return "positive+negative";
  if (positive) return "positive";
  if (negative) return "negative";
  return {};
}

unsigned stateIntentForPhrase(std::string_view phrase) {
  return stateIntentOfWords(SplitSpaces(commandtext::ManualPhrase(phrase)));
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
  unsigned flags = 0;
  for (const std::string& w : words) {
    if (w.size() < 2 || w.size() > 11) continue;
    if (OneOf(w, kOn)) flags |= 1;
    if (OneOf(w, kOff)) flags |= 2;
    if (OneOf(w, kIncrease)) flags |= 4;
    if (OneOf(w, kDecrease)) flags |= 8;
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
  for (std::string_view w : Fields(phrase)) {
    if (OneOf(w, kReset)) return true;
  }
  return false;
}

bool isResetLikeAction(std::string_view action_id) {
  std::string id = TrimLower(action_id);
  return id.find("reset") != std::string::npos || id.find("rebalance") != std::string::npos ||
         id.find("equalize") != std::string::npos;
}

}  // namespace ombrel::resolver
