#include "app/gamelibrary/local_games.h"

#include "base/crypto/sha256.h"
#include "base/text/unicode.h"

namespace ombrel::app {

std::string definitionSlug(std::string_view name) {
  const std::string lower = base::ToLowerSimple(name);
  std::string slug;
  // Walking bytes is walking characters here: every byte of a multi-byte character is outside
  // a-z and 0-9, and a run of them gives one hyphen, as the character would.
  for (char ch : lower) {
    if (slug.size() >= 64) break;
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      slug.push_back(ch);
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  while (!slug.empty() && slug.front() == '-') slug.erase(slug.begin());
  return slug;
}

std::string legacyGameDefinitionID(std::string_view owner_key, std::string_view game_key) {
  std::string input = base::TrimLower(owner_key);
  input.push_back('\0');
  input.append(base::TrimUnicodeSpace(game_key));
  return "custom-" + base::Sha256Hex(input).substr(0, 24);
}

std::string legacyConversionLayerID(std::string_view game_id) {
  return "legacy-" + base::Sha256Hex(base::TrimUnicodeSpace(game_id)).substr(0, 16);
}

bool hasLegacyConversionLayer(std::string_view game_id, const storedGameDefinitionStack& s) {
  const std::string id = legacyConversionLayerID(game_id);
  for (const auto& l : s.Layers)
    if (l.ID == id && l.Source == "local") return true;
  return false;
}

base::Result<std::string> randomDefinitionToken(base::RandomSource& random) {
  const std::string bytes = TRY(random.Bytes(8));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace ombrel::app
