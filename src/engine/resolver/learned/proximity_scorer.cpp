#include "engine/resolver/learned/proximity_scorer.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/text/unicode.h"

namespace ombrel::resolver {
namespace {

constexpr double kDefaultThreshold = 0.7;
constexpr double kDefaultAmbiguityMargin = 0.02;

}  // namespace

double KeywordProximityScorer::AmbiguityMargin() const {
  std::shared_lock lock(mu_);
  return config_.AmbiguityMargin == 0 ? kDefaultAmbiguityMargin : config_.AmbiguityMargin;
}

double KeywordProximityScorer::Threshold() const {
  std::shared_lock lock(mu_);
  return config_.ConfidenceThreshold == 0 ? kDefaultThreshold : config_.ConfidenceThreshold;
}

void KeywordProximityScorer::SetConfig(const ProximityConfig& config) {
  std::unique_lock lock(mu_);
  config_ = config;
}

double KeywordProximityScorer::Score(const std::vector<std::string>& words,
                                     const CacheEntry& entry) const {
  const size_t n = entry.Keywords.size();
  if (n == 0) return 0;
  std::vector<int64_t> positions;
  positions.reserve(n);
  for (std::string_view keyword : entry.Keywords) {
    const std::string k = base::TrimLower(keyword);
    auto it = std::find(words.begin(), words.end(), k);
    if (it == words.end()) return 0;
    positions.push_back(it - words.begin());
  }
  for (size_t i = 1; i < n; ++i) {
    const int64_t a = positions[i - 1];
    const int64_t b = positions[i];
    if (entry.StrictOrder && b < a) return 0;
    const int64_t gap = std::max<int64_t>(0, (entry.StrictOrder ? b - a : std::abs(b - a)) - 1);
    if (gap > entry.MaxGap) return 0;
  }
  const auto [lo, hi] = std::minmax_element(positions.begin(), positions.end());
  const double span = double(*hi - *lo + 1);
  return std::min(1.0, 0.5 + 0.5 * double(n) / span);
}

}  // namespace ombrel::resolver
