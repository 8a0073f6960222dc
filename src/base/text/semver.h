// Semantic versions (SemVer 2.0.0), parsed strictly and ordered by precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::base {

struct Semver {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
  std::vector<std::string> build;       // dot-separated identifiers after "+"

  // "1.2.3-rc.1+build.5"
  std::string ToString() const;
};

// MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], nothing else: no leading "v", no leading zeros in
// numeric parts or numeric pre-release identifiers, no empty identifiers, no spaces.
Result<Semver> ParseSemver(std::string_view text);
// The same after dropping one leading "v" or "V", for tags such as "v1.2.3".
Result<Semver> ParseSemverLoose(std::string_view text);

// Precedence: build metadata is ignored, so 1.0.0+a and 1.0.0+b compare equal.
std::strong_ordering ComparePrecedence(const Semver& a, const Semver& b);
inline std::strong_ordering operator<=>(const Semver& a, const Semver& b) {
  return ComparePrecedence(a, b);
}
inline bool operator==(const Semver& a, const Semver& b) { return ComparePrecedence(a, b) == 0; }

}  // namespace ombrel::base
