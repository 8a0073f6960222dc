#include "engine/stt/model_check.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/read_file.h"
#include "base/text/split.h"
#include "sherpa/model_file.h"

namespace ombrel::stt {
namespace {

bool ParseId(std::string_view s, int64_t* id) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *id, 10);
  return ec == std::errc() && end == s.data() + s.size() && *id >= 0 && *id <= INT32_MAX;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '/';
}

// The runtime's base64 decoder ends the process on a character outside the alphabet and on a
// group cut after its first character.
bool IsDecodableBase64(std::string_view s) {
  size_t pad = 0;
  while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  std::string_view body = s.substr(0, s.size() - pad);
  if (body.empty() || body.size() % 4 == 1) return false;
  for (char c : body) {
    if (!IsBase64Char(c)) return false;
  }
  return true;
}

base::Result<TokensSummary> CheckTokens(const std::string& text, TokensFormat format) {
  std::vector<int64_t> ids;
  TokensSummary summary;
  size_t line_no = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + at, nl - at);
    at = nl + 1;
    ++line_no;
    std::vector<std::string_view> f = base::FieldsASCII(line);
    if (f.empty()) continue;
    if (f.size() > 2) return base::Failf("line {}: more than two fields", line_no);
    int64_t id = 0;
    if (!ParseId(f.back(), &id)) {
      return base::Failf("line {}: {:?} is not a token ID", line_no, f.back());
    }
    if (format == TokensFormat::kWhisper && f.size() == 2 && !IsDecodableBase64(f[0])) {
      return base::Failf("line {}: {:?} is not base64 text", line_no, f[0]);
    }
    if (f.size() == 2 && f[0] == "<blk>") summary.blankID = id;
    ids.push_back(id);
  }
  if (ids.empty()) return base::Failf("no tokens");
  std::sort(ids.begin(), ids.end());
  if (auto d = std::adjacent_find(ids.begin(), ids.end()); d != ids.end()) {
    return base::Failf("token ID {} appears twice", *d);
  }
  if (format == TokensFormat::kTransducer && ids.back() != static_cast<int64_t>(ids.size()) - 1) {
    return base::Failf("{} tokens but IDs up to {}; want IDs 0 to {}", ids.size(), ids.back(),
                       ids.size() - 1);
  }
  summary.count = static_cast<int64_t>(ids.size());
  return summary;
}

}  // namespace

base::Result<TokensSummary> CheckTokensFile(const std::filesystem::path& path,
                                            TokensFormat format) {
  TRY(sherpa::CheckModelFile(path));
  auto text = base::ReadUserFile(path, kTokensFileLimit);
  if (!text) return base::Fail(base::Wrapf(text.error(), "tokens file {:?}", path.string()));
  auto summary = CheckTokens(*text, format);
  if (!summary) {
    return base::Fail(base::Wrapf(summary.error(), "tokens file {:?}", path.string()));
  }
  return summary;
}

}  // namespace ombrel::stt
