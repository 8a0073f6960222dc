#include "engine/pipeline/response/reply_text.h"

#include <array>

#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::engine {
namespace {

constexpr size_t kWordLimit = 10;
constexpr size_t kLongerWordLimit = 40;

// Matched as substrings of the lower-cased reply, so "parameter" counts as "meter".
constexpr std::array<std::string_view, 17> kUnsafePhrases{
    "altimeter",      "meter",         "metre",           "percent",
    "percentage",     "readiness",     "clearance",       "stabilizer",
    "stabiliser",     "thrust level",  "nominal capacity", "current level",
    "warp annunciation", "subsystem",  "power reserve",   "energy matrix",
    "propulsion system"};

size_t countWords(std::string_view text) {
  size_t words = 0;
  bool inWord = false;
  for (base::CodePoint c : base::CodePoints(text)) {
    if (base::IsSpace(c.cp)) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  return words;
}

}  // namespace

bool actionTTSLooksUnsafe(std::string_view text, bool longerResponses) {
  if (countWords(text) > (longerResponses ? kLongerWordLimit : kWordLimit)) return true;
  const std::string lower = base::ToLowerSimple(text);
  for (std::string_view phrase : kUnsafePhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::string normaliseActionTTSForProfile(std::string_view text, bool longerResponses) {
  std::string_view t = base::TrimUnicodeSpace(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (t.empty() || actionTTSLooksUnsafe(t, longerResponses)) return std::string(kNeutralActionReply);
  return std::string(t);
}

void normaliseGatewayActionTTS(gateway::AIResponse& response, bool longerResponses) {
  if (response.Type != "single_action" && response.Type != "composite_action") return;
  std::string normalised = normaliseActionTTSForProfile(response.TTSText, longerResponses);
  if (normalised == response.TTSText) return;
  response.TTSText = std::move(normalised);
  response.TTSVariants.clear();
}

}  // namespace ombrel::engine
