#include "platform/machine_id.h"

#include <gtest/gtest.h>

namespace ombrel::platform {
namespace {

MachineIDSource Fixed(std::string id) {
  return [id] { return base::Result<std::string>(id); };
}

TEST(MachineIDTest, StableAppSpecificValuePerLabel) {
  const std::string raw = "0123456789abcdef0123456789abcdef\n";
  auto a = AppSpecificMachineID("ombrel-cache", Fixed(raw));
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find("0123456789abcdef"), std::string::npos) << "the raw ID does not show";
  EXPECT_EQ(*a, AppSpecificMachineID("ombrel-cache", Fixed(raw)).value());
  EXPECT_EQ((*a)[12], '4') << "marked as a version-4 UUID";
  EXPECT_NE(*a, AppSpecificMachineID("other-app", Fixed(raw)).value());
  EXPECT_NE(*a, AppSpecificMachineID("ombrel-cache", Fixed("f123456789abcdef0123456789abcdef")).value());
}

TEST(MachineIDTest, RefusesWhatIsNotAMachineID) {
  for (std::string bad : {"", "1234", "0123456789abcdef0123456789abcdeg",
                          "0123456789abcdef0123456789abcdef00"}) {
    EXPECT_FALSE(AppSpecificMachineID("ombrel-cache", Fixed(bad))) << bad;
  }
  EXPECT_FALSE(AppSpecificMachineID("ombrel-cache", [] {
    return base::Result<std::string>(base::Fail(base::Error::New("no file")));
  }));
}

}  // namespace
}  // namespace ombrel::platform
