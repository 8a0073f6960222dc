#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/durable/helper_files.h"
#include "update/roles/worker/worker_entry.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

TEST(HelperResult, WrittenCompactlyReadStrictlyAndValidatedBothWays) {
  testing::TempDir tmp;
  const std::string path = (tmp / "elevated-result-1.json").string();
  ASSERT_FALSE(WriteHelperResult(path, false, "recovery_failed"));
  EXPECT_EQ(testing::ReadFile(path), R"({"success":false,"errorCode":"recovery_failed"})");
  auto back = ReadHelperResult(path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_FALSE(back->success);
  EXPECT_EQ(back->errorCode, "recovery_failed");
  ASSERT_FALSE(WriteHelperResult(path, true, ""));
  EXPECT_EQ(testing::ReadFile(path), R"({"success":true})");

  EXPECT_EQ(WriteHelperResult(path, true, "transaction_failed").Message(),
            "successful helper result contains an error code");
  EXPECT_EQ(WriteHelperResult(path, false, "").Message(), "failed helper result has invalid error code \"\"");
  EXPECT_EQ(WriteHelperResult("rel.json", true, "").Message(), "helper result path must be absolute");
  const std::pair<std::string, std::string> bad[] = {
      {R"({"success":true,"errorCode":"recovery_failed"})", "successful helper result contains an error code"},
      {R"({"success":false})", "failed helper result has invalid error code \"\""},
      {R"({"success":true,"extra":1})", "parse helper result: json: unknown field \"extra\""},
      {R"({"success":"yes"})", "parse helper result: success is not a bool"},
      {std::string(65537, ' '), "read helper result:"},
  };
  for (const auto& [bytes, want] : bad) {
    testing::WriteFile(path, bytes);
    auto got = ReadHelperResult(path);
    ASSERT_FALSE(got) << bytes;
    EXPECT_TRUE(got.error().Message().starts_with(want)) << got.error().Message();
  }
}

class Waiter final : public WorkerRuntime {
 public:
  base::Error cleanupStaleInstallerStaging() override { return {}; }
  base::Error cleanupOwnedTransactionResidue(const std::string& journal, const std::string& app,
                                             const std::string& updater, const std::vector<std::string>&) override {
    cleaned.push_back(journal + "|" + app + "|" + updater);
    return cleanup_fails ? base::Error::New("immutable file") : base::Error();
  }
  base::Result<StagedInstaller> stageVerifiedInstaller(const ApplyRequest&) override {
    return base::Failf("unused");
  }
  base::Error runInstallerDirect(const base::Context&, const std::string&) override { return {}; }
  base::Error WaitForAppExit(const std::string& app) override {
    stopped.push_back(app);
    return fail ? base::Error::New("still running") : base::Error();
  }
  std::vector<std::string> stopped, cleaned;
  bool fail = false, cleanup_fails = false;
};

TEST(RecoveryWorker, StopsTheApplicationThenRecoversOverTheJournalsOwnPaths) {
  testing::TempDir tmp;
  const InstallLocations at{tmp / "prefix", tmp / "state", tmp / "config"};
  const std::string app = canonicalApplicationPath(at), updater = canonicalUpdaterPath(at);
  const std::string work = (tmp / "tmp").string();
  const std::string exe = work + "/ombrel-updater-helper-1/ombrel-updater";
  UpdaterCommand cmd;
  cmd.Mode = std::string(kModeRecoverTransaction);
  cmd.Apply.AppPath = app;
  cmd.ResultPath = work + "/ombrel-updater-helper-1/elevated-result-1.json";
  cmd.JournalPath = TransactionJournalPath(at);
  TransactionJournal journal;
  journal.AppPath = app;
  journal.UpdaterPath = updater;

  std::vector<std::string> calls;
  const RecoveryOperation recover = [&](const std::string& j, const std::string& a, const std::string& u) {
    calls.push_back(j + "|" + a + "|" + u);
    return base::Error();
  };
  Waiter waiter;
  ASSERT_FALSE(executeRecoveryWorkerTransaction(exe, {app, updater}, recover, cmd, journal, &waiter, at));
  EXPECT_EQ(waiter.stopped, std::vector<std::string>{app});
  EXPECT_EQ(calls, std::vector<std::string>{cmd.JournalPath + "|" + app + "|" + updater});
  // What the interrupted run retired but had not deleted goes once the journal is resolved; a
  // residue that stays is told, and the recovery stands.
  EXPECT_EQ(waiter.cleaned, std::vector<std::string>{cmd.JournalPath + "|" + app + "|" + updater});
  waiter.cleanup_fails = true;
  base::Error warning;
  ASSERT_FALSE(executeRecoveryWorkerTransaction(exe, {app, updater}, recover, cmd, journal, &waiter, at, &warning));
  EXPECT_EQ(warning.Message(), "clean transaction residue: immutable file");
  waiter.cleanup_fails = false;
  // A recovery that failed cleans nothing: its journal still names what it needs.
  const RecoveryOperation failing = [](const std::string&, const std::string&, const std::string&) {
    return base::Error::New("restore failed");
  };
  waiter.cleaned.clear();
  EXPECT_EQ(executeRecoveryWorkerTransaction(exe, {app, updater}, failing, cmd, journal, &waiter, at).Message(),
            "restore failed");
  EXPECT_TRUE(waiter.cleaned.empty());
  calls.clear();
  calls.push_back(cmd.JournalPath + "|" + app + "|" + updater);

  waiter.fail = true;
  EXPECT_EQ(executeRecoveryWorkerTransaction(exe, {app, updater}, recover, cmd, journal, &waiter, at).Message(),
            "stop Ombrel before transaction recovery: still running");
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(executeRecoveryWorkerTransaction(exe, {app, updater}, recover, cmd, journal, nullptr, at).Message(),
            "transaction recovery runtime is required");
  EXPECT_EQ(executeRecoveryWorkerTransaction(exe, {app, updater}, nullptr, cmd, journal, &waiter, at).Message(),
            "transaction recovery function is required");
  UpdaterCommand outside = cmd;
  outside.ResultPath = (tmp / "elevated-result-1.json").string();
  EXPECT_EQ(executeRecoveryWorkerTransaction(exe, {app, updater}, recover, outside, journal, &waiter, at).Message(),
            "reject unsafe transaction recovery: helper result path is not owned by the running updater");
}

}  // namespace
}  // namespace ombrel::update
