#include "base/text/regex.h"

#include <memory>
#include <new>
#include <stdexcept>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace ombrel::base {
namespace {

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// The groups of a match at or after start; none when there is none.
std::optional<std::vector<std::string>> MatchAt(const pcre2_code* code, pcre2_match_data* md,
                                                pcre2_match_context* mc, std::string_view subject,
                                                size_t start, size_t* end) {
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       0, md, mc);
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  uint32_t groups = pcre2_get_ovector_count(md);
  std::vector<std::string> out;
  for (uint32_t g = 0; g < groups; ++g) {
    if (ov[2 * g] == PCRE2_UNSET) {
      out.emplace_back();
    } else {
      out.emplace_back(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    }
  }
  if (end) *end = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  return out;
}

}  // namespace

Regex::Regex(std::string_view pattern, bool caseless, uint32_t match_limit) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                        caseless ? PCRE2_CASELESS : 0, &error, &offset, nullptr);
  if (!code_) throw std::logic_error("bad pattern: " + std::string(pattern));
  if (match_limit > 0) {
    pcre2_match_context* mc = pcre2_match_context_create(nullptr);
    if (!mc) throw std::bad_alloc();
    pcre2_set_match_limit(mc, match_limit);
    match_context_ = mc;
  }
}

Regex::~Regex() {
  pcre2_match_context_free(static_cast<pcre2_match_context*>(match_context_));
  pcre2_code_free(static_cast<pcre2_code*>(code_));
}

std::optional<std::vector<std::string>> Regex::Find(std::string_view subject) const {
  auto* code = static_cast<const pcre2_code*>(code_);
  MatchData md(pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  return MatchAt(code, md.get(), static_cast<pcre2_match_context*>(match_context_), subject, 0, nullptr);
}

std::vector<std::vector<std::string>> Regex::FindAll(std::string_view subject) const {
  auto* code = static_cast<const pcre2_code*>(code_);
  MatchData md(pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  std::vector<std::vector<std::string>> out;
  size_t start = 0;
  while (start <= subject.size()) {
    size_t end = 0;
    auto m = MatchAt(code, md.get(), static_cast<pcre2_match_context*>(match_context_), subject, start, &end);
    if (!m) break;
    out.push_back(std::move(*m));
    start = end;
  }
  return out;
}

}  // namespace ombrel::base
