// Scores how well an utterance covers a learned entry's keywords and how tightly they sit
// together, so that an utterance holding those words close together matches the entry even
// when the rest of the sentence differs.
#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::resolver {

struct ProximityConfig {
  double ConfidenceThreshold = 0;  // 0 means the default 0.7
  double AmbiguityMargin = 0;      // 0 means the default 0.02
};

class ProximityScorer {
 public:
  virtual ~ProximityScorer() = default;
  // How far the best entry must lead every entry of another action.
  virtual double AmbiguityMargin() const = 0;
  // 0 to 1; words are the utterance's manual-phrase form split at spaces.
  virtual double Score(const std::vector<std::string>& words, const CacheEntry& entry) const = 0;
  virtual void SetConfig(const ProximityConfig& config) = 0;
  // The least score a match needs.
  virtual double Threshold() const = 0;
};

// One scorer is shared by all resolve calls: the configuration is guarded by a read-write lock,
// Score reads only its arguments.
class KeywordProximityScorer : public ProximityScorer {
 public:
  explicit KeywordProximityScorer(ProximityConfig config = {}) : config_(config) {}

  double AmbiguityMargin() const override;
  // Each keyword (trimmed, lower-cased) must equal a word; each consecutive pair may have at
  // most MaxGap other words between them (and, with StrictOrder, come in order). Then
  // 0.5 + 0.5 × keywords ÷ span of their first positions, capped at 1; otherwise 0.
  double Score(const std::vector<std::string>& words, const CacheEntry& entry) const override;
  void SetConfig(const ProximityConfig& config) override;
  double Threshold() const override;

 private:
  mutable std::shared_mutex mu_;
  ProximityConfig config_;  // guarded by mu_
};

}  // namespace ombrel::resolver
