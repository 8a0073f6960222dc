// Two programs on one configuration folder (the application beside the developer tool, here two
// runs of the tool) installing or checking community packs at the same moment: each read the
// registry folder's files before the other wrote them, and neither write may drop the other's
// subscription, queued download receipt or withdrawal.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/communitygames/community_service.h"
#include "fake_registry.h"
#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

// Holds each request it is given until both programs have sent theirs, so that each read the
// folder (at start) before either wrote to it.
struct BothAsked {
  std::condition_variable cv;
  int asked = 0;
  std::function<void(std::unique_lock<std::mutex>&)> hold() {
    return [this](std::unique_lock<std::mutex>& l) {
      asked++;
      cv.notify_all();
      cv.wait_for(l, std::chrono::seconds(10), [&] { return asked >= 2; });
    };
  }
};

// Two runs of the tool at once, with the arguments of each.
std::vector<ombrel::testing::DevRun> RunTogether(const std::vector<std::vector<std::string>>& args) {
  std::vector<ombrel::testing::DevRun> runs(args.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < args.size(); i++) {
    threads.emplace_back([&, i] { runs[i] = ombrel::testing::RunOmbrelDev(args[i]); });
  }
  for (auto& t : threads) t.join();
  return runs;
}

// pack-a and pack-b installed by one run of the tool each.
void InstallBothPacks(const std::string& config, const FakeRegistry& registry) {
  for (const std::string pack : {"pack-a", "pack-b"}) {
    auto r = ombrel::testing::RunOmbrelDev({"community", "install", pack, "--config", config, "--api", registry.base()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
}

TEST(CommunityTwoPrograms, InstallsAtOnceKeepBothSubscriptionsAndReceipts) {
  ombrel::testing::TempDir dir;
  FakeRegistry registry;
  registry.receipts = {"7d444840-9dc0-11d1-b245-5ffdce74fad2", "8e555951-9dc0-11d1-b245-5ffdce74fad2"};
  registry.completionStatus = 503;  // the receipts stay queued in the outbox
  registry.minClient = "0.0.0-a";  // any build of the tool
  // Both programs fetched their content before either writes.
  BothAsked both;
  registry.onContent = both.hold();
  const std::string config = dir.path().string();
  const auto runs = RunTogether({{"community", "install", "pack-a", "--config", config, "--api", registry.base()},
                                 {"community", "install", "pack-b", "--config", config, "--api", registry.base()}});
  for (const auto& r : runs) ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(both.asked, 2);

  const std::filesystem::path folder = communityRegistryDir(dir.path(), registry.base());
  const auto subscriptions = nlohmann::json::parse(ombrel::testing::ReadFile(folder / "subscriptions.json"));
  EXPECT_TRUE(subscriptions["installations"].contains("pack-a")) << subscriptions.dump();
  EXPECT_TRUE(subscriptions["installations"].contains("pack-b")) << subscriptions.dump();
  const auto outbox = nlohmann::json::parse(ombrel::testing::ReadFile(folder / "download-outbox.json"));
  EXPECT_EQ(outbox.size(), 2u) << outbox.dump();

  auto list = ombrel::testing::RunOmbrelDev({"community", "list", "--config", dir.path().string(), "--api", registry.base()});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.lines.size(), 2u);
}

// Two programs check for updates at the same moment, each having read the withdrawals before
// the other saved any, and each is told of a different withdrawal: "revocations.json" keeps
// both, whole, and each subscription is marked withdrawn.
TEST(CommunityTwoPrograms, ChecksAtOnceKeepBothWithdrawals) {
  ombrel::testing::TempDir dir;
  FakeRegistry registry;
  registry.minClient = "0.0.0-a";
  const std::string config = dir.path().string();
  ASSERT_NO_FATAL_FAILURE(InstallBothPacks(config, registry));
  registry.checkReplies = {R"({"updates":[{"packageId":"pack-a","status":"revoked"}]})",
                           R"({"updates":[{"packageId":"pack-b","status":"revoked"}]})"};
  BothAsked both;
  registry.onCheckHeld = both.hold();
  const std::vector<std::string> check = {"community", "check", "--config", config, "--api", registry.base()};
  const auto runs = RunTogether({check, check});
  for (const auto& r : runs) ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(both.asked, 2);

  const std::filesystem::path folder = communityRegistryDir(dir.path(), registry.base());
  EXPECT_EQ(ombrel::testing::ReadFile(folder / "revocations.json"), R"({"pack-a/r1":true,"pack-b/r1":true})");
  const auto subscriptions = nlohmann::json::parse(ombrel::testing::ReadFile(folder / "subscriptions.json"));
  EXPECT_EQ(subscriptions["installations"]["pack-a"]["status"], "revoked") << subscriptions.dump();
  EXPECT_EQ(subscriptions["installations"]["pack-b"]["status"], "revoked") << subscriptions.dump();
}

// One program uninstalls both packs while the other's check is in flight, and the check is then
// told that one was delisted and the other has an update: neither subscription is written back
// and no pack is installed again.
TEST(CommunityTwoPrograms, ACheckInFlightKeepsTheOtherProgramsUninstall) {
  ombrel::testing::TempDir dir;
  FakeRegistry registry;
  registry.minClient = "0.0.0-a";
  const std::string config = dir.path().string();
  ASSERT_NO_FATAL_FAILURE(InstallBothPacks(config, registry));
  registry.checkReply = R"({"updates":[{"packageId":"pack-a","status":"delisted"},)"
                        R"({"packageId":"pack-b","status":"update_available","release":)" +
                        registry.releaseJson("pack-b", "r2") + "}]}";
  std::vector<ombrel::testing::DevRun> uninstalls;
  registry.onCheckHeld = [&](std::unique_lock<std::mutex>& l) {
    l.unlock();
    for (const std::string pack : {"pack-a", "pack-b"}) {
      uninstalls.push_back(
          ombrel::testing::RunOmbrelDev({"community", "uninstall", pack, "--config", config, "--api", registry.base()}));
    }
    l.lock();
  };
  auto check = ombrel::testing::RunOmbrelDev({"community", "check", "--config", config, "--api", registry.base()});
  ASSERT_EQ(check.exit_code, 0) << check.err;
  ASSERT_EQ(uninstalls.size(), 2u);
  for (const auto& r : uninstalls) ASSERT_EQ(r.exit_code, 0) << r.err;

  const std::filesystem::path folder = communityRegistryDir(dir.path(), registry.base());
  const auto subscriptions = nlohmann::json::parse(ombrel::testing::ReadFile(folder / "subscriptions.json"));
  EXPECT_TRUE(subscriptions["installations"].empty()) << subscriptions.dump();
  for (const std::string pack : {"pack-a", "pack-b"}) {
    const auto game = dir.path() / "game-definitions" / (communityGameID(pack) + ".json");
    if (!std::filesystem::exists(game)) continue;
    EXPECT_FALSE(nlohmann::json::parse(ombrel::testing::ReadFile(game)).contains("communityPack"))
        << pack << " was installed again";
  }
  registry.checkReply = R"({"updates":[]})";
  auto list = ombrel::testing::RunOmbrelDev({"community", "list", "--config", config, "--api", registry.base()});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_TRUE(list.lines.empty()) << list.lines.size();
}

// The other program uninstalls the pack while the check downloads the update it was told of:
// the download is done after the uninstall, and the pack is not installed again.
TEST(CommunityTwoPrograms, AnUpdateDownloadedAfterTheOtherProgramsUninstallIsNotAdopted) {
  ombrel::testing::TempDir dir;
  FakeRegistry registry;
  registry.minClient = "0.0.0-a";
  const std::string config = dir.path().string();
  ASSERT_NO_FATAL_FAILURE(InstallBothPacks(config, registry));
  registry.checkReply = R"({"updates":[{"packageId":"pack-b","status":"update_available","release":)" +
                        registry.releaseJson("pack-b", "r2") + "}]}";
  std::vector<ombrel::testing::DevRun> uninstalls;
  registry.onContent = [&](std::unique_lock<std::mutex>& l) {
    l.unlock();
    uninstalls.push_back(
        ombrel::testing::RunOmbrelDev({"community", "uninstall", "pack-b", "--config", config, "--api", registry.base()}));
    l.lock();
  };
  auto check = ombrel::testing::RunOmbrelDev({"community", "check", "--config", config, "--api", registry.base()});
  ASSERT_EQ(uninstalls.size(), 1u) << check.err;
  ASSERT_EQ(uninstalls[0].exit_code, 0) << uninstalls[0].err;

  const std::filesystem::path folder = communityRegistryDir(dir.path(), registry.base());
  const auto subscriptions = nlohmann::json::parse(ombrel::testing::ReadFile(folder / "subscriptions.json"));
  EXPECT_TRUE(subscriptions["installations"].contains("pack-a")) << subscriptions.dump();
  EXPECT_FALSE(subscriptions["installations"].contains("pack-b")) << subscriptions.dump();
  const auto game = dir.path() / "game-definitions" / (communityGameID("pack-b") + ".json");
  if (std::filesystem::exists(game)) {
    EXPECT_FALSE(nlohmann::json::parse(ombrel::testing::ReadFile(game)).contains("communityPack"))
        << "pack-b was installed again";
  }
}

}  // namespace
}  // namespace ombrel::app
