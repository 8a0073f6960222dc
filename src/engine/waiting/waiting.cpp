#include "engine/waiting/waiting.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string_view>

namespace ombrel::waiting {
namespace {

using bank = std::vector<std::string>;

const std::vector<std::pair<std::string, bank>>& banks() {
  static const std::vector<std::pair<std::string, bank>> b = {
      {"default", {"Working on it", "One moment", "Figuring it out", "Still working", "Nearly there",
                   "On it", "Processing", "Handling that", "In progress", "Thinking", "Hang on",
                   "Working through it"}},
      {"default-lite", {"On it", "Working on it", "One sec", "Thinking", "Still working",
                        "Figuring it out", "Nearly there", "Just a moment", "Processing",
                        "Handling it", "In progress", "Working"}},
      {"tactical", {"Copy, on it", "Roger, on it", "Wilco", "Stand by", "In progress", "Thinking",
                    "Still processing", "Working", "On it", "Nearly there", "Handling that",
                    "Working through it"}},
      {"copilot", {"On it", "Working on it", "Figuring it out", "Hang on", "Nearly there",
                   "Copy, on it", "Still working", "Thinking quietly", "Handling it", "One moment",
                   "Working through it", "Almost there"}},
      {"ship-ai", {"Processing", "Processing quietly", "Still processing", "Processing persists",
                   "On it", "In progress", "Working quietly", "Thinking quietly",
                   "Handling quietly", "Figuring it out", "Nearly there", "Working through it"}},
      {"comedian", {"Working, no applause", "Thinking, allegedly", "Working, allegedly",
                    "One dramatic moment", "One dry moment", "Still working", "Figuring it out",
                    "On it", "Hang on", "Processing", "Nearly there", "Working through it"}},
      {"sarcastic", {"Working, apparently", "Thinking, allegedly", "On it, apparently",
                     "Fine, one sec", "Give me a sec", "One dry moment", "Still thinking",
                     "Still working", "Figuring it out", "Hang on", "Processing", "Nearly there"}},
      {"whatever", {"On it, apparently", "Fine, one sec", "One sec", "Just a moment", "Working",
                    "Thinking", "Processing", "Handling it", "In progress", "Almost there",
                    "Working through it", "Still figuring it out"}},
      {"rogue-ai", {"Threads crossing", "Almost coherent", "Thinking... hang on",
                    "Processing persists", "Still thinking", "Still processing", "Processing",
                    "Thinking", "In progress", "Figuring it out", "Hang on", "Nearly there"}},
      {"fleet_officer", {"Wilco", "Copy, on it", "Stand by", "On it", "Processing",
                         "Still processing", "In progress", "Thinking", "Handling it",
                         "Working on it", "One moment", "Almost there"}},
      {"frontier_outlaw", {"On it, boss", "Give me a tick", "Hold a tick", "Working on it",
                           "Nearly there", "Still working", "Figuring it out", "Almost there",
                           "Processing", "Handling that", "In progress", "Thinking"}},
      {"combat_systems", {"Thinking", "Processing quietly", "Still processing", "Checking options",
                          "In progress", "Processing", "Handling that", "Still working",
                          "Working", "Nearly there", "Working through it", "On it"}},
      {"first_class_host", {"Working discreetly", "Thinking discreetly", "Handling quietly",
                            "Nearly there", "One moment", "In progress", "Figuring it out",
                            "Still working", "Processing", "Working through it",
                            "Thinking quietly", "Hang on"}},
      {"deck_mechanic", {"Working", "Hold a tick", "Give me a tick", "Still working",
                         "Figuring it out", "Almost there", "Working on that", "Handling that",
                         "In progress", "Thinking", "Working through it", "Hang on"}},
      {"trailblazer", {"Working on that", "Handling it", "Checking options", "Still processing",
                       "Thinking quietly", "Working quietly", "Almost there", "Just a moment",
                       "On it", "Working through it", "In progress", "Figuring it out"}},
  };
  return b;
}

const std::set<std::string>& vocabulary() {
  static const std::set<std::string> v = {
      "a",        "allegedly", "almost",  "apparently", "applause",   "boss",     "by",
      "checking", "coherent",  "copy",    "crossing",   "discreetly", "dramatic", "dry",
      "figuring", "fine",      "give",    "hang",       "handling",   "hold",     "in",
      "it",       "just",      "me",      "moment",     "nearly",     "no",       "now",
      "on",       "one",       "options", "out",        "persists",   "processing", "progress",
      "quietly",  "roger",     "sec",     "stand",      "still",      "that",     "there",
      "thinking", "threads",   "through", "tick",       "wilco",      "working",  "yeah",
      "yes"};
  return v;
}

const std::set<std::string>& anchors() {
  static const std::set<std::string> a = {
      "almost", "checking", "figuring", "hang",       "handling", "hold",  "in",
      "moment", "nearly",   "on",       "processing", "progress", "sec",   "stand",
      "still",  "thinking", "threads",  "tick",       "wilco",    "working"};
  return a;
}

constexpr std::array<std::string_view, 15> kForms = {
    R"(^(?:working|thinking)(?: now| quietly| discreetly)?$)",
    R"(^(?:working|thinking), (?:apparently|allegedly|no applause)$)",
    R"(^(?:copy|roger), on it$)",
    R"(^wilco$)",
    R"(^on it, (?:apparently|allegedly|boss)$)",
    R"(^(?:processing|handling)(?: it| that| quietly)?$)",
    R"(^checking options$)",
    R"(^figuring it out$)",
    R"(^still (?:working|processing|thinking)$)",
    R"(^still figuring it out$)",
    R"(^(?:nearly|almost) (?:there|coherent)$)",
    R"(^working(?: on (?:it|that)| through it|, (?:apparently|allegedly))?$)",
    R"(^in progress$)",
    R"(^(?:one (?:dry |dramatic )?moment|one sec|just a moment|give me a (?:sec|tick)|fine, one sec|stand by|hold a tick|hang on|on it|thinking\.\.\. hang on)$)",
    R"(^(?:threads crossing|processing persists)$)",
};

struct codeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

const std::vector<std::unique_ptr<pcre2_code, codeFree>>& forms() {
  static const std::vector<std::unique_ptr<pcre2_code, codeFree>> compiled = [] {
    std::vector<std::unique_ptr<pcre2_code, codeFree>> out;
    for (std::string_view f : kForms) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      out.emplace_back(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(f.data()), f.size(), 0,
                                     &error, &offset, nullptr));
    }
    return out;
  }();
  return compiled;
}

bool matchesNaturalPhraseForm(const std::string& cleaned) {
  for (const auto& code : forms()) {
    if (!code) continue;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code.get(), nullptr);
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(cleaned.data()),
                               cleaned.size(), 0, 0, md, nullptr);
    pcre2_match_data_free(md);
    if (rc >= 0) return true;
  }
  return false;
}

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool hasOnlySafeCharacters(const std::string& s) {
  if (s.empty() || !asciiLetter(s[0])) return false;
  for (char c : s) {
    if (asciiLetter(c)) continue;
    if (c == ' ' || c == '\'' || c == ',' || c == '.' || c == '!' || c == '?' || c == '-') continue;
    return false;
  }
  return true;
}

std::vector<std::string> words(const std::string& lowered) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : lowered) {
    if (c >= 'a' && c <= 'z') {
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Lower case, no trailing ".", "!" or "?", whitespace runs as one space.
std::string cleanForForm(const std::string& phrase) {
  std::string s = base::ToLowerASCII(phrase);
  while (!s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?')) s.pop_back();
  std::string out;
  bool space = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

bool accepted(const std::string& phrase) {
  if (phrase.empty() || phrase.size() > 64) return false;
  if (!hasOnlySafeCharacters(phrase)) return false;
  const std::vector<std::string> w = words(base::ToLowerASCII(phrase));
  if (w.empty() || w.size() > 6) return false;
  bool anchored = false;
  for (const std::string& word : w) {
    if (vocabulary().count(word) == 0) return false;
    anchored = anchored || anchors().count(word) > 0;
  }
  return anchored && matchesNaturalPhraseForm(cleanForForm(phrase));
}

}  // namespace

std::vector<std::string> BankForPersonality(const std::string& personalityID) {
  const std::string id = base::ToLowerASCII(std::string(base::TrimASCIISpace(personalityID)));
  for (const auto& [name, phrases] : banks()) {
    if (name == id) return phrases;
  }
  return banks().front().second;
}

std::vector<std::string> BankPersonalities() {
  std::vector<std::string> out;
  for (const auto& b : banks()) out.push_back(b.first);
  return out;
}

std::vector<std::string> Normalise(const std::vector<std::string>& phrases) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& raw : phrases) {
    const std::string phrase(base::TrimASCIISpace(raw));
    if (!accepted(phrase)) continue;
    if (!seen.insert(base::ToLowerASCII(phrase)).second) continue;
    out.push_back(phrase);
  }
  return out;
}

std::vector<std::string> NormaliseForPersonality(const std::string& personalityID,
                                                 const std::vector<std::string>& phrases) {
  std::vector<std::string> out = Normalise(phrases);
  std::string id = base::ToLowerASCII(std::string(base::TrimASCIISpace(personalityID)));
  std::replace(id.begin(), id.end(), '-', '_');
  std::replace(id.begin(), id.end(), ' ', '_');
  if (id != "combat_systems") return out;
  std::erase_if(out, [](const std::string& p) {
    const std::string l = base::ToLowerASCII(std::string(base::TrimASCIISpace(p)));
    return l == "stand by" || l.find("copy") != std::string::npos ||
           l.find("roger") != std::string::npos || l.find("wilco") != std::string::npos;
  });
  return out;
}

}  // namespace ombrel::waiting
