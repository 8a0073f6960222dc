#include "app/shell/finish_launch.h"

#include <gtest/gtest.h>

namespace ombrel::app {
namespace {

const std::string kToken(64, 'a');
const std::string kPipe = "\\\\.\\pipe\\Halvorn.Ombrel.FinishLaunch." + kToken;

std::vector<std::string> Args(std::string pipe, std::string token, std::string pid) {
  return {"--ombrel-finish-launch", "--ombrel-finish-launch-pipe", std::move(pipe),
          "--ombrel-finish-launch-token", std::move(token), "--ombrel-finish-launch-server-pid",
          std::move(pid)};
}

TEST(FinishLaunchTest, OwnArgumentsGoThroughUnchanged) {
  const std::vector<std::string> own{"--headless", "ombrel://auth/callback?code=x"};
  auto kept = CompleteFinishLaunchHandshake(base::Context::Background(), own);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, own);
}

TEST(FinishLaunchTest, TheUpdatersArgumentsAreCheckedAndFailWithoutAnUpdater) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"a flag alone", {"--ombrel-finish-launch"}, "private finish launch arguments are malformed"},
      {"short token", Args(kPipe, "abc", "7"), "private finish launch token is invalid"},
      {"other pipe", Args("\\\\.\\pipe\\other", kToken, "7"), "private finish launch pipe is invalid"},
      {"zero pid", Args(kPipe, kToken, "0"), "private finish launch server pid is invalid"},
      {"pid beyond 32 bits", Args(kPipe, kToken, "4294967296"), "private finish launch server pid is invalid"},
      {"well formed", Args(kPipe, kToken, "4242"),
       "open private finish launch pipe: no updater hand-over in this build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = CompleteFinishLaunchHandshake(base::Context::Background(), c.args);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().Message(), c.error);
  }
  auto parsed = parseApplicationFinishLaunchArgs(Args(kPipe, kToken, "4242"));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->present);
  EXPECT_EQ(parsed->serverPID, 4242u);
}

}  // namespace
}  // namespace ombrel::app
