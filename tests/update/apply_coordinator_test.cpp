// The apply coordinator over a scripted runtime: the order of the runtime's steps, what each
// failure records in the completion marker, what is restarted and acknowledged, what the
// launcher is told before the hand-off, and the lock that keeps a second coordinator out.
#include "update/roles/apply/apply_coordinator.h"
#include "update/roles/apply/apply_runtime.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/crypto/sha256.h"
#include "testing/test_support.h"
#include "update/durable/operation_lock.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using base::Error;

// Records each call; a step named in fail returns that error.
constexpr const char* kRolledBack = "(rolled back by the recovery)";

class ScriptedRuntime final : public ApplyCoordinatorRuntime {
 public:
  std::map<std::string, std::string> fail;
  std::vector<std::string> calls;
  std::function<void(const std::string&)> on_step;

  Error Step(const std::string& name) {
    calls.push_back(name);
    if (on_step) on_step(name);
    auto it = fail.find(name);
    if (it == fail.end()) return Error();
    // A commit whose worker died, resolved by the one-shot recovery rolling it back.
    if (it->second == kRolledBack) return base::Join(Error::New("f"), errCommitRolledBackByRecovery());
    return Error::New(it->second);
  }
  Error AcknowledgeElevatedOutcome(const base::Context&, const std::string&, const std::string&) override {
    return Step("ack");
  }
  Error PrepareElevatedTransaction(const base::Context&, const ApplyRequest&, const std::string&) override {
    return Step("prepare");
  }
  Error RestartApp(const base::Context&, const std::string&) override { return Step("restart"); }
  Error RestartAppAndWaitForHealth(const base::Context&, const std::string&, const std::string&,
                                   const std::string&) override {
    return Step("health");
  }
  Error RunElevatedFinalise(const base::Context&, const std::string&, const std::string&) override {
    return Step("finalise");
  }
  Error RunElevatedRecovery(const base::Context&, const std::string&, const std::string&) override {
    return Step("recover");
  }
  Error RunElevatedTransaction(const base::Context&, const ApplyRequest&, const std::string&) override {
    return Step("install");
  }
  Error WaitForAppExit(const base::Context&, const std::string&, int64_t) override { return Step("stop"); }
};

class ApplyCoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the update lock folder is root's";
    fs::permissions(tmp_.path(), fs::perms(0755));
    settings_.locations = {tmp_ / "opt" / "ombrel", tmp_ / "state", tmp_ / "config"};
    download_ = tmp_ / "ombrel-updater-download-0123abcd";
    fs::create_directories(download_);
    fs::create_directories(tmp_ / "config");
    fs::create_directories(tmp_ / "helper");
    const fs::path built = OMBREL_INSTALLER_PROGRAM;
    fs::copy_file(built, download_ / "ombrel-installer");
    fs::copy_file(built.string() + ".sig", download_ / "ombrel-installer.sig");
    request_.InstallerPath = (download_ / "ombrel-installer").string();
    request_.AppPath = (tmp_ / "opt" / "ombrel" / "bin" / "ombrel").string();
    request_.MarkerPath = (tmp_ / "config" / "update-complete.json").string();
    request_.Version = "0.47.0";
    request_.Checksum = base::Sha256Hex(testing::ReadFile(built));
    request_.ParentPID = 0;
    ready_path_ = (tmp_ / "helper" / "updater-ready.json").string();
    ready_ = helperReadinessCallback(ready_path_, (tmp_ / "helper" / "ombrel-updater").string());
  }

  Error Apply() {
    return executeApply(base::Context::Background(), (tmp_ / "state" / "update-transaction.json").string(),
                        &runtime_, ready_, request_, settings_);
  }
  std::string Ready() {
    if (!fs::exists(ready_path_)) return "(none)";
    const auto j = nlohmann::json::parse(testing::ReadFile(ready_path_));
    return j.value("status", "") + (j.contains("errorCode") ? "/" + j["errorCode"].get<std::string>() : "");
  }
  std::string Marker() {
    if (!fs::exists(request_.MarkerPath)) return "(none)";
    const auto j = nlohmann::json::parse(testing::ReadFile(request_.MarkerPath));
    return j.value("status", "") + "/" + j.value("errorCode", "") + "/" + j.value("outcome", "");
  }
  std::string Calls() {
    std::string out;
    for (const std::string& c : runtime_.calls) out += (out.empty() ? "" : " ") + c;
    return out;
  }

  testing::TempDir tmp_;
  ApplyCoordinatorSettings settings_;
  fs::path download_;
  ApplyRequest request_;
  std::string ready_path_;
  ApplyReadinessCallback ready_;
  ScriptedRuntime runtime_;
};

TEST_F(ApplyCoordinatorTest, ASuccessfulApplyRecordsExactlyVersionTimeAndStatusThenAcknowledges) {
  testing::WriteFile(request_.MarkerPath, "{\"status\":\"failed\"}");  // stale, from an earlier update
  ASSERT_FALSE(Apply());
  EXPECT_EQ(Calls(), "stop prepare install health finalise ack");
  EXPECT_EQ(Ready(), "accepted");
  const auto marker = nlohmann::json::parse(testing::ReadFile(request_.MarkerPath));
  std::vector<std::string> keys;
  for (const auto& [k, v] : marker.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"completedAt", "status", "version"}));
  EXPECT_EQ(marker["status"], "success");
  EXPECT_EQ(marker["version"], "0.47.0");
  // The installer and the download folder that held only it are gone.
  EXPECT_FALSE(fs::exists(download_));
  // The lock was let go: the next coordinator takes it.
  EXPECT_TRUE(acquireUpdateOperationLockWait(settings_.locations, request_.AppPath, "coordinator", {}));
}

// Every failure after the hand-off: the calls made, the marker, and the returned error.
TEST_F(ApplyCoordinatorTest, EachFailureAfterTheHandOffRecordsItsCodeAndOutcome) {
  struct Case {
    std::map<std::string, std::string> fail;
    std::string calls, marker, error;
  };
  const Case cases[] = {
      {{{"stop", "busy"}}, "stop", "failed/shutdown_failed/", "stop Ombrel for update: busy"},
      {{{"prepare", "p"}}, "stop prepare recover restart ack", "failed/installer_failed/restored",
       "prepare elevated update transaction: p"},
      // A failed preparation counts as restored when the recovery works; a failed recovery
      // takes over the marker and nothing is started.
      {{{"prepare", "p"}, {"recover", "r"}}, "stop prepare recover", "failed/recovery_failed/recovery_failed",
       "prepare elevated update transaction: p\nr"},
      {{{"install", "i"}}, "stop prepare install recover restart ack", "failed/installer_failed/restored",
       "install update: i"},
      {{{"health", "h"}}, "stop prepare install health recover restart ack", "failed/restart_failed/restored",
       "validate replacement startup: h"},
      {{{"health", "h"}, {"restart", "s"}}, "stop prepare install health recover restart",
       "failed/restart_failed/restart_failed", "validate replacement startup: h\nrestart existing Ombrel installation: s"},
      {{{"health", "h"}, {"restart", "s"}, {"recover", "r"}}, "stop prepare install health recover",
       "failed/recovery_failed/recovery_failed", "validate replacement startup: h\nr"},
      {{{"health", "h"}, {"ack", "a"}}, "stop prepare install health recover restart ack",
       "failed/restart_failed/restored", "validate replacement startup: h\nacknowledge rolled-back update outcome: a"},
      {{{"finalise", "f"}}, "stop prepare install health finalise", "failed/finalisation_failed/finalisation_pending",
       "finalise update transaction: f"},
      {{{"ack", "a"}}, "stop prepare install health finalise ack", "success//", "acknowledge committed update outcome: a"},
      // The commit's own recovery put the previous installation back: restarted and acknowledged.
      {{{"finalise", kRolledBack}}, "stop prepare install health finalise restart ack", "failed/installer_failed/restored",
       "finalise update transaction: f\nthe elevated updater ended before its commit, and the recovery put the "
       "previous installation back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    if (!fs::exists(request_.InstallerPath)) {
      fs::create_directories(download_);
      fs::copy_file(OMBREL_INSTALLER_PROGRAM, request_.InstallerPath);
      fs::copy_file(std::string(OMBREL_INSTALLER_PROGRAM) + ".sig", request_.InstallerPath + ".sig");
    }
    runtime_ = ScriptedRuntime();
    runtime_.fail = c.fail;
    const Error e = Apply();
    EXPECT_EQ(e.Message(), c.error);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(Marker(), c.marker);
    EXPECT_EQ(Ready(), "accepted");
    EXPECT_FALSE(fs::exists(request_.InstallerPath));
  }
}

TEST_F(ApplyCoordinatorTest, AFailedMarkerWriteStillRestartsButIsNeverAcknowledged) {
  // The marker's folder goes while the new version is checked: no marker can be written.
  runtime_.fail = {{"health", "h"}};
  runtime_.on_step = [&](const std::string& step) {
    if (step != "health") return;
    fs::remove_all(tmp_ / "config");
    testing::WriteFile(tmp_ / "config", "");
  };
  const Error e = Apply();
  EXPECT_EQ(Calls(), "stop prepare install health recover restart");
  EXPECT_NE(e.Message().find("validate replacement startup: h\nwrite update failure marker: "), std::string::npos)
      << e.Message();
}

// Before the hand-off the launcher hears of the failure, the runtime is never called, the
// installer stays, and no marker is left.
TEST_F(ApplyCoordinatorTest, FailuresBeforeTheHandOffAreSignalledAndTouchNothing) {
  request_.Checksum = std::string(64, 'a');
  Error e = Apply();
  EXPECT_TRUE(e.Message().starts_with("verify installer: ")) << e.Message();
  EXPECT_EQ(Ready(), "rejected/preparation_failed");
  EXPECT_TRUE(fs::exists(request_.InstallerPath));
  EXPECT_EQ(Marker(), "(none)");
  EXPECT_EQ(Calls(), "");

  request_.Checksum = base::Sha256Hex(testing::ReadFile(request_.InstallerPath));
  fs::create_directories(request_.MarkerPath);
  e = Apply();
  EXPECT_EQ(e.Message(), "stale update completion marker is not a regular file");
  EXPECT_EQ(Ready(), "rejected/preparation_failed");
  fs::remove(request_.MarkerPath);

  // An unsigned installer of the right checksum.
  testing::WriteFile(request_.InstallerPath + ".sig", "not a signature");
  e = Apply();
  EXPECT_TRUE(e) << "an installer without a valid signature was accepted";
  EXPECT_EQ(Ready(), "rejected/preparation_failed");
  EXPECT_EQ(Calls(), "");

  // A readiness file that cannot be written: nothing is stopped.
  fs::copy_file(std::string(OMBREL_INSTALLER_PROGRAM) + ".sig", request_.InstallerPath + ".sig",
                fs::copy_options::overwrite_existing);
  ready_ = [](const Error&) { return Error::New("read-only"); };
  e = Apply();
  EXPECT_EQ(e.Message(), "signal updater readiness: read-only");
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(Marker(), "(none)");

  e = executeApply(base::Context::Background(), "relative.json", &runtime_, ready_, request_, settings_);
  EXPECT_EQ(e.Message(), "transaction journal path must be absolute");
  EXPECT_EQ(executeApply(base::Context::Background(), "/j.json", nullptr, ready_, request_, settings_).Message(),
            "apply runtime is required");
}

TEST_F(ApplyCoordinatorTest, ASecondCoordinatorIsToldTheUpdateIsInProgressAndTheFirstIsUndisturbed) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    auto lock = acquireUpdateOperationLockWait(settings_.locations, request_.AppPath, "coordinator", {});
    const char ok = lock ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, '1');
  const Error e = Apply();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(base::Is(e, errUpdateInProgress())) << e.Message();
  EXPECT_EQ(Ready(), "rejected/update_in_progress");
  EXPECT_EQ(Calls(), "");
  EXPECT_TRUE(fs::exists(request_.InstallerPath));
}

TEST(CleanupDownloadedInstaller, RemovesOnlyOurEmptiedDownloadFolder) {
  testing::TempDir tmp;
  for (const char* dir : {"ombrel-updater-download-1", "Downloads"}) {
    fs::create_directories(tmp / dir);
    testing::WriteFile(tmp / dir / "ombrel-installer", "x");
    testing::WriteFile(tmp / dir / "ombrel-installer.sig", "s");  // our artefact's signature
    cleanupDownloadedInstaller((tmp / dir / "ombrel-installer").string());
    EXPECT_FALSE(fs::exists(tmp / dir / "ombrel-installer"));
    EXPECT_FALSE(fs::exists(tmp / dir / "ombrel-installer.sig"));
  }
  EXPECT_FALSE(fs::exists(tmp / "ombrel-updater-download-1"));
  EXPECT_TRUE(fs::exists(tmp / "Downloads"));
  // A download folder with anything else in it stays.
  fs::create_directories(tmp / "ombrel-updater-download-2");
  testing::WriteFile(tmp / "ombrel-updater-download-2" / "other", "x");
  cleanupDownloadedInstaller((tmp / "ombrel-updater-download-2" / "ombrel-installer").string());
  EXPECT_TRUE(fs::exists(tmp / "ombrel-updater-download-2" / "other"));
}

}  // namespace
}  // namespace ombrel::update
