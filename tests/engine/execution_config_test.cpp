#include "engine/execution/execution_config.h"

#include <gtest/gtest.h>

namespace ombrel::engine {
namespace {

TEST(ExecutionConfigTest, VJoyMappings) {
  EXPECT_FALSE(normalisePipelineVJoyMappings({}).configured);

  auto m = normalisePipelineVJoyMappings({
      {2, 1, " Remapped ", false},
      {4, 0, "", false},            // remap without an own device: ignored
      {3, 9, "passthrough", false},  // any other mode drives the game device itself
      {0, 6, "direct", false},
      {2, 5, "remap", false},        // a later mapping of the same game device wins
  });
  EXPECT_TRUE(m.configured);
  ASSERT_TRUE(m.remap);
  EXPECT_EQ(*m.remap, (std::map<uint64_t, uint64_t>{{2, 5}}));
  ASSERT_TRUE(m.outputs);
  EXPECT_EQ(*m.outputs, (std::set<uint64_t>{1, 3, 5, 6}));

  auto ignored = normalisePipelineVJoyMappings({{4, 0, "", false}});
  EXPECT_FALSE(ignored.configured);
  EXPECT_FALSE(ignored.remap);
  EXPECT_FALSE(ignored.outputs);
}

TEST(ExecutionConfigTest, ConfirmSetAndInterruptionMode) {
  EXPECT_FALSE(confirmationActionSet({" ", ""}));
  EXPECT_EQ(*confirmationActionSet({" eject ", "", "fire"}),
            (std::set<std::string>{"eject", "fire"}));
  EXPECT_EQ(normaliseSequenceInterruptionMode(" QuEuE "), "queue");
  EXPECT_EQ(normaliseSequenceInterruptionMode(""), "halt");
  EXPECT_EQ(normaliseSequenceInterruptionMode("queued"), "halt");
}

}  // namespace
}  // namespace ombrel::engine
