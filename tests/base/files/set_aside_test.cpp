#include "base/files/set_aside.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "testing/test_support.h"

namespace ombrel::base {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

TEST(SetAsideDamaged, MovesTheFileToAStampedNameAndNumbersTakenNames) {
  ombrel::testing::TempDir dir;
  const fs::path file = dir / "state.json";
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    std::ofstream(file) << "broken " << i;
    auto aside = SetAsideDamaged(file);
    ASSERT_TRUE(aside) << aside.error().Message();
    EXPECT_FALSE(fs::exists(file));
    names.push_back(aside->filename().string());
  }
  // Within one second the stamp repeats, and the later files are numbered.
  if (names[2].starts_with(names[0])) {
    EXPECT_EQ(names[1], names[0] + "-2");
    EXPECT_EQ(names[2], names[0] + "-3");
  }
  EXPECT_THAT(names[0], MatchesRegex(R"(state\.json\.damaged-[0-9]{8}T[0-9]{6}Z)"));
  EXPECT_FALSE(SetAsideDamaged(dir / "missing.json"));
}

TEST(SetAsideDamaged, KeepsOnlyTheNewestCopies) {
  ombrel::testing::TempDir dir;
  const fs::path file = dir / "state.json";
  // Older copies of earlier days, and one of another file that is not touched.
  for (const char* old : {"20240101T000000Z", "20240102T000000Z", "20240103T000000Z", "20240104T000000Z"}) {
    std::ofstream(dir / (std::string("state.json.damaged-") + old)) << old;
  }
  std::ofstream(dir / "other.json.damaged-20240101T000000Z") << "other";
  std::ofstream(file) << "broken";
  auto aside = SetAsideDamaged(file);
  ASSERT_TRUE(aside);
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(dir.path())) kept.push_back(e.path().filename().string());
  std::sort(kept.begin(), kept.end());
  EXPECT_THAT(kept, ::testing::ElementsAre("other.json.damaged-20240101T000000Z", "state.json.damaged-20240103T000000Z",
                                           "state.json.damaged-20240104T000000Z", aside->filename().string()));
}

}  // namespace
}  // namespace ombrel::base
