#include "base/text/semver.h"

#include <algorithm>
#include <limits>

namespace ombrel::base {
namespace {

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<uint64_t> ParseNumber(std::string_view s, std::string_view what) {
  if (!IsDigits(s)) return Failf("invalid {} version {:?}", what, s);
  if (s.size() > 1 && s[0] == '0') return Failf("{} version {:?} has a leading zero", what, s);
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      return Failf("{} version {:?} is too large", what, s);
    }
    v = v * 10 + d;
  }
  return v;
}

Result<std::vector<std::string>> ParseIdentifiers(std::string_view s, bool prerelease) {
  std::vector<std::string> out;
  const std::string_view what = prerelease ? "pre-release" : "build";
  for (;;) {
    size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return Failf("empty {} identifier", what);
    if (!std::all_of(id.begin(), id.end(), IsIdentifierChar)) {
      return Failf("invalid {} identifier {:?}", what, id);
    }
    if (prerelease && IsDigits(id) && id.size() > 1 && id[0] == '0') {
      return Failf("pre-release identifier {:?} has a leading zero", id);
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering CompareIdentifier(const std::string& a, const std::string& b) {
  bool an = IsDigits(a), bn = IsDigits(b);
  if (an && bn) {
    // Numeric identifiers have no leading zeros, so length orders them before digits do,
    // whatever their size.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string Semver::ToString() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  auto append = [&out](char lead, const std::vector<std::string>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  append('-', prerelease);
  append('+', build);
  return out;
}

Result<Semver> ParseSemver(std::string_view text) {
  auto fail = [&](const Error& e) { return Fail(Wrapf(e, "parse version {:?}", text)); };
  Semver v;
  std::string_view rest = text;
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = ParseIdentifiers(rest.substr(plus + 1), false);
    if (!build) return fail(build.error());
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = ParseIdentifiers(rest.substr(dash + 1), true);
    if (!pre) return fail(pre.error());
    v.prerelease = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const std::string_view names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    size_t dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) {
      return fail(Error::New("want MAJOR.MINOR.PATCH"));
    }
    auto n = ParseNumber(rest.substr(0, dot), names[i]);
    if (!n) return fail(n.error());
    *parts[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return v;
}

Result<Semver> ParseSemverLoose(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  return ParseSemver(text);
}

std::strong_ordering ComparePrecedence(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = CompareIdentifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace ombrel::base
