#include "update/release/release_version.h"

#include <limits>

#include "base/text/quote.h"
#include "base/text/unicode.h"

namespace ombrel::update {
namespace {

using base::Error;

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Dot-separated identifiers of letters, digits and "-", none empty.
bool Identifiers(std::string_view s, bool prerelease, std::vector<std::string>& out, Error& err) {
  if (s.empty()) return false;
  size_t i = 0;
  while (true) {
    size_t j = s.find('.', i);
    if (j == std::string_view::npos) j = s.size();
    const std::string_view id = s.substr(i, j - i);
    if (id.empty()) return false;
    for (char c : id) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-';
      if (!ok) return false;
    }
    if (prerelease && AllDigits(id) && id.size() > 1 && id[0] == '0') {
      err = Error::New("version segment starts with 0");
      return false;
    }
    out.emplace_back(id);
    if (j == s.size()) return true;
    i = j + 1;
  }
}

base::Result<base::Semver> ParseVersionText(std::string_view t) {
  const Error invalid = Error::Format("invalid semantic version {}", base::Quote(t));
  base::Semver v;
  std::string_view s = t;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  const size_t plus = s.find('+');
  std::string_view core = s.substr(0, plus);
  Error err;
  if (plus != std::string_view::npos && !Identifiers(s.substr(plus + 1), false, v.build, err)) {
    return base::Fail(invalid);
  }
  const size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    if (!Identifiers(core.substr(dash + 1), true, v.prerelease, err)) {
      return base::Fail(err ? err : invalid);
    }
    core = core.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  int count = 0;
  size_t i = 0;
  while (true) {
    size_t j = core.find('.', i);
    if (j == std::string_view::npos) j = core.size();
    const std::string_view num = core.substr(i, j - i);
    if (!AllDigits(num) || count >= 3) return base::Fail(invalid);
    uint64_t n = 0;
    for (char c : num) {
      if (n > (std::numeric_limits<uint64_t>::max() - unsigned(c - '0')) / 10) return base::Fail(invalid);
      n = n * 10 + unsigned(c - '0');
    }
    *parts[count++] = n;
    if (j == core.size()) break;
    i = j + 1;
  }
  return v;
}

}  // namespace

base::Result<base::Semver> parseVersion(std::string_view version) {
  const std::string_view t = base::TrimUnicodeSpace(version);
  if (t.empty()) return base::Failf("version is empty");
  auto v = ParseVersionText(t);
  if (!v && t.starts_with('v')) return ParseVersionText(t.substr(1));
  return v;
}

base::Result<std::string> windowsProductVersion(std::string_view text) {
  const base::Semver v = TRY(parseVersion(text));
  if (!v.build.empty()) {
    return base::Failf("Windows product metadata does not support SemVer build metadata");
  }
  constexpr uint64_t kLimit = 65535;
  if (v.major > kLimit || v.minor > kLimit || v.patch > kLimit) {
    return base::Failf("version {} exceeds the Windows version component limit of {}",
                       base::Quote(text), kLimit);
  }
  if (v.major == 0 && v.minor == 0 && v.patch == 0 && v.prerelease.size() == 2 &&
      v.prerelease[0] == "staging" && AllDigits(v.prerelease[1]) &&
      (v.prerelease[1].size() == 1 || v.prerelease[1][0] != '0')) {
    const std::string& digits = v.prerelease[1];
    constexpr uint64_t kMaxRun = 4294967295u;
    uint64_t n = 0;
    for (char c : digits) {
      n = n * 10 + unsigned(c - '0');
      if (n > kMaxRun) {
        return base::Failf("staging run {} exceeds the maximum Windows-encodable value of {}",
                           digits, kMaxRun);
      }
    }
    return fmt::format("0.{}.{}", n / 65536, n % 65536);
  }
  return fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
}

Error validateSupportedInstallerSize(int64_t size) {
  constexpr int64_t kMax = 4294967295;
  if (size < 1) return Error::New("installer size must be positive");
  if (size > kMax) {
    return Error::Format("installer size {} exceeds supported maximum of {} bytes", size, kMax);
  }
  return Error();
}

}  // namespace ombrel::update
