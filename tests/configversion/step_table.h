// Tables of migration steps: each case runs one step of a chain on its input and compares the
// bytes it returns, or the error's text, with the golden value.
#pragma once

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "configversion/migration_chain.h"

namespace ombrel::configversion {

struct StepCase {
  std::string name;
  int64_t from;      // the step from this version to the next
  std::string in;
  std::string want;  // the output, or "error: " and the error's text
};

// Generated identifiers, which the steps draw at random, as one fixed text.
inline std::string WithoutUUIDs(const std::string& s) {
  static const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_replace(s, kUUID, "UUID");
}

inline void ExpectSteps(const MigrationChain& chain, const std::vector<StepCase>& cases) {
  for (const StepCase& c : cases) {
    SCOPED_TRACE(chain.Name + " v" + std::to_string(c.from) + ": " + c.name);
    auto step = chain.Steps.find(c.from);
    ASSERT_NE(step, chain.Steps.end());
    auto out = step->second(c.in);
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(out) << *out;
      EXPECT_EQ(out.error().Message(), c.want.substr(7));
    } else {
      ASSERT_TRUE(out) << out.error().Message();
      EXPECT_EQ(WithoutUUIDs(*out), c.want);
    }
  }
}

}  // namespace ombrel::configversion
