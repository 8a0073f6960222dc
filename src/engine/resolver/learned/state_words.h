// The state words that keep a learned entry from serving an utterance that means the opposite
// ("open" against "close", "up" against "down") or a reset that was not asked for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::resolver {

// "", "positive", "negative" or "positive+negative", from the manual-phrase words.
std::string StateSignature(std::string_view phrase);
// The same from the phrase's manual-phrase words, split at spaces.
std::string StateSignatureOfWords(const std::vector<std::string>& words);

// Flags of the phrase's words: switch on 1, switch off 2, increase 4, decrease 8.
unsigned stateIntentForPhrase(std::string_view phrase);
unsigned stateIntentOfWords(const std::vector<std::string>& words);
// Both phrases carry state intents and they share none.
bool stateIntentConflicts(std::string_view a, std::string_view b);

// A white-space separated word of the phrase is a reset word ("reset", "center", ...).
bool phraseRequestsReset(std::string_view phrase);
// The trimmed, lower-cased action ID contains "reset", "rebalance" or "equalize".
bool isResetLikeAction(std::string_view action_id);

}  // namespace ombrel::resolver
