// Where the pipeline saves the learned rules that come with gateway answers.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "engine/gateway/records/records.h"

namespace ombrel::gateway {

class LearnedRuleStore {
 public:
  virtual ~LearnedRuleStore() = default;
  virtual base::Error SaveLearnedRule(const std::string& profile_id, const NewRule& rule) = 0;
};

}  // namespace ombrel::gateway
