#include "sherpa/runtime.h"

#include <gtest/gtest.h>

namespace ombrel::sherpa {
namespace {

TEST(RuntimeTest, LoadedLibraryIsTheVersionWeDeclareFor) {
  EXPECT_EQ(RuntimeVersion(), "1.13.4");
  EXPECT_FALSE(RuntimeGitSha1().empty());
  EXPECT_FALSE(CheckRuntime()) << CheckRuntime().Message();
}

TEST(RuntimeTest, OtherVersionsAreRefusedByName) {
  EXPECT_FALSE(CheckRuntimeVersion("1.13.4"));
  EXPECT_EQ(CheckRuntimeVersion("1.12.1").Message(),
            "speech runtime version \"1.12.1\", want \"1.13.4\"");
  EXPECT_EQ(CheckRuntimeVersion("").Message(), "speech runtime version \"\", want \"1.13.4\"");
  EXPECT_TRUE(CheckRuntimeVersion("1.13.4 "));
  EXPECT_TRUE(CheckRuntimeVersion("1.13.40"));
}

}  // namespace
}  // namespace ombrel::sherpa
