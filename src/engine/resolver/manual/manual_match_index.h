// The forgiving second chance for manual commands: an index of the commands' phrases and
// aliases, prepared in the background, and the matcher that accepts an utterance differing
// from a phrase only in ways that cannot change what the command does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/crypto/sha256.h"
#include "engine/records/resolve_result.h"
#include "engine/resolver/manual_command.h"
#include "engine/resolver/manual/manual_fuzzy_text.h"

namespace ombrel::resolver {

// Limits of the index: commands per list, aliases per command, phrase sizes, utterance size.
inline constexpr size_t kMaxManualIndexCommands = 10000;
inline constexpr size_t kMaxManualAliases = 10;
inline constexpr size_t kMaxManualPhraseBytes = 640;
inline constexpr size_t kMaxManualPhraseCodePoints = 160;
inline constexpr size_t kMaxManualUtteranceCodePoints = 240;

class WordPairs;

// A bucketed count of a text's code points: the counts' difference between two texts is a
// lower bound of their edit distance, so a candidate can be ruled out before its distances are
// worked out.
// Counts saturate at 255, which only weakens the bound.
struct CodePointBag {
  alignas(16) std::array<uint8_t, 32> counts{};         // of the text
  alignas(16) std::array<uint8_t, 32> compactCounts{};  // of the text without its spaces
};
CodePointBag MakeCodePointBag(std::u32string_view text);
// The lower bound for the texts themselves, or for them without their spaces.
size_t BagDistance(const CodePointBag& a, const CodePointBag& b, bool compact);

// One indexed phrase or alias.
struct manualMatchPhrase {
  size_t commandIndex = 0;  // position in the command list the index was built from
  std::string display;      // the phrase as written, trimmed
  std::string core;         // fuzzy-normalised tokens joined by single spaces
  std::string compact;      // core without spaces
  std::vector<std::string> tokens;
  std::vector<uint32_t> tokenIDs;  // each token's number among the index's distinct words
  bool preserveA = false;   // the word "a" is kept as a token
  // Worked out once when the phrase is indexed, for the cheap filters and the distances.
  bool hardModifier = false;
  OppositeSides sides;
  std::u32string core32;
  std::u32string compact32;
  CodePointBag bag;  // of core32
};

// What the quick filters read of one phrase, kept apart from the rest so that running over
// hundreds of candidates touches little memory: the first checks read 16 bytes of a phrase,
// and only a phrase that passes them has its bag read.
struct manualPhraseFilter {
  OppositeSides sides;
  uint16_t coreLength = 0;     // of core32 (at most kMaxManualPhraseCodePoints)
  uint16_t compactLength = 0;  // of compact32
  bool hardModifier = false;
  bool preserveA = false;
};
static_assert(kMaxManualPhraseCodePoints <= UINT16_MAX);

// A command's best candidate during one match.
struct manualMatchScore {
  size_t commandIndex = 0;
  const std::string* matchedPhrase = nullptr;  // the phrase's display text, in the index
  double score = 0;
  size_t rank = 0;  // the candidate's place in gathering order: the earlier wins a tie
};

class manualMatchIndex {
 public:
  // Skips empty and over-long text and phrases of fewer than two tokens.
  void addPhrase(size_t command_index, std::string_view text);
  // Lays out the anchors' records once every phrase is added; matching needs it.
  void finish();

  struct Outcome {
    bool handled = false;  // false: the caller goes on with its next stage
    engine::ResolveResult result;
  };
  // utterance as recognised, not normalised; commands: the list the index was built from;
  // manual: commandtext::ManualPhrase(utterance) where the caller has it.
  Outcome resolveForgiving(std::string_view utterance, const std::vector<ManualCommand>& commands,
                           const std::string* manual = nullptr) const;
  // The same answer, scoring every candidate in full: the reference the quick path is proven
  // against.
  Outcome resolveForgivingExhaustive(std::string_view utterance,
                                     const std::vector<ManualCommand>& commands) const;

  const std::vector<manualMatchPhrase>& phrases() const { return phrases_; }

 private:
  Outcome resolve(std::string_view utterance, const std::vector<ManualCommand>& commands,
                  bool prune, const std::string* manual = nullptr) const;

  std::vector<manualMatchPhrase> phrases_;
  std::vector<manualPhraseFilter> filters_;  // one per phrase, in the same order
  std::vector<CodePointBag> bags_;           // each phrase's bag, in the same order
  std::vector<std::string> wordTexts_;  // each distinct token by its number
  std::vector<std::u32string> wordTexts32_;  // and decoded, for the word pairs' similarities
  std::vector<CodePointBag> wordBags_;  // and its bag, for a bound of a word pair's similarity
  // The phrases holding one token of more than three code points. The word test turns most
  // candidates away; records lets it run while the list is read, without touching the phrases.
  // The records are grouped by the phrases' word count, "a" and first word, so that the word
  // test refuses a whole group with one verdict: a group's header (its word count, the top bit
  // set when its phrases keep "a"; its first word's number; its phrases), then per phrase its
  // number and its words' numbers. Within a group phrases keep their order.
  struct anchorList {
    std::vector<size_t> numbers;
    std::vector<uint32_t> records;
  };
  std::unordered_map<std::string, anchorList> anchors_;
  // Every distinct token -> its number: a match works out each pair of an utterance's word and
  // an indexed word once, however many phrases share that word.
  std::unordered_map<std::string, uint32_t> words_;
  // Every two neighbouring tokens of a phrase written as one word: an utterance holding none of
  // these, and no two neighbouring words that make an indexed token, joins no compound.
  std::unordered_set<std::string> compounds_;

  friend class WordPairs;
};

// An index of one command list, stamped with that list's signature; never changed once made,
// so any task may read it.
class PreparedManualIndex {
 public:
  PreparedManualIndex(base::Sha256Digest signature, std::shared_ptr<const manualMatchIndex> matcher)
      : signature_(signature), matcher_(std::move(matcher)) {}

  // The list's signature equals the index's (false beyond 10,000 commands).
  bool Matches(const std::vector<ManualCommand>& commands) const;
  const base::Sha256Digest& signature() const { return signature_; }
  const std::shared_ptr<const manualMatchIndex>& matcher() const { return matcher_; }

 private:
  base::Sha256Digest signature_;
  std::shared_ptr<const manualMatchIndex> matcher_;
};

// Off only when OMBREL_FORGIVING_MANUAL_COMMANDS is "0", "off", "false" or "disabled".
bool forgivingManualCommandsEnabledFromEnvironment();

// Some enabled command among the first 10,000 has an indexable phrase or alias.
bool HasIndexableManualCommands(const std::vector<ManualCommand>& commands);

// Builds the index, checking ctx before every command and alias. Fails with ctx's error,
// "manual command index limit exceeded: %d commands" or "manual command index build panic: %v".
base::Result<std::shared_ptr<const PreparedManualIndex>> PrepareManualIndex(
    const base::Context& ctx, const std::vector<ManualCommand>& commands);

base::Sha256Digest manualCommandIndexSignature(const std::vector<ManualCommand>& commands);
base::Result<manualMatchIndex> buildManualMatchIndex(const base::Context& ctx,
                                                     const std::vector<ManualCommand>& commands);

struct BoundedPhrase {
  std::string_view text;  // trimmed
  bool indexable = false;
};
BoundedPhrase boundedManualIndexPhrase(std::string_view text);

}  // namespace ombrel::resolver
