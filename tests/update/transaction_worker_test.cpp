// Both sides of the transaction session in one process: the test is the coordinator, the
// worker runs on a thread of its own over a real session pipe.
#include "update/roles/worker/transaction_worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

#include "update/roles/apply/apply_runtime.h"
#include "update/durable/helper_files.h"
#include "update/transaction/platform_snapshot.h"
#include "update/roles/trust/process_checks.h"
#include "update/roles/channel/session_protocol.h"
#include "update/transaction_fixture.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using testing_support::TransactionBench;
using namespace std::chrono_literals;

class AcceptReleases final : public InstalledArtifactChecks {
 public:
  base::Error validateInstalledRelease(std::string_view, std::string_view) override { return {}; }
  base::Error verifyReleaseArtifactSignature(std::string_view) override { return {}; }
  base::Error validateUpdaterExecutableIdentity(std::string_view) override { return {}; }
  base::Result<std::string> updaterFileVersion(std::string_view) override { return "1.2.3"; }
};

// A helper copy already made, which a runtime starts as it is (from a sealed copy of its bytes).
std::string HelperCopy(const fs::path& dir) {
  const fs::path helper = dir / "ombrel-updater-helper-1" / "ombrel-updater";
  fs::create_directories(helper.parent_path());
  if (!fs::exists(helper)) testing::WriteFile(helper, "the helper copy");
  return helper.string();
}

class AcceptTrust final : public ReleaseTrust {
 public:
  base::Error VerifySignature(std::string_view p) override {
    checked.emplace_back(p);
    return refuse ? base::Error::New("not signed") : base::Error();
  }
  // Records the bytes that were checked, as a sealed copy has no name.
  base::Error VerifySealedSignature(std::string_view image, std::string_view) override {
    return VerifySignature(testing::ReadFile(std::string(image)));
  }
  base::Error VerifyApplicationRole(std::string_view) override { return {}; }
  base::Error VerifyUpdaterIdentity(std::string_view) override { return {}; }
  std::vector<std::string> checked;
  bool refuse = false;
};

class FakeRuntime final : public WorkerRuntime {
 public:
  explicit FakeRuntime(const TransactionBench& m) : m_(m) {}
  base::Error cleanupStaleInstallerStaging() override { return {}; }
  base::Error cleanupOwnedTransactionResidue(const std::string&, const std::string&,
                                             const std::string&, const std::vector<std::string>&) override {
    return {};
  }
  base::Result<StagedInstaller> stageVerifiedInstaller(const ApplyRequest& r) override {
    return StagedInstaller{[this] { staging_removed = true; }, r};
  }
  base::Error runInstallerDirect(const base::Context& ctx, const std::string& installer) override {
    return m_.Installer(installer_failure)(ctx, installer);
  }
  base::Error WaitForAppExit(const std::string& app) override {
    stopped.push_back(app);
    return {};
  }

  std::string installer_failure;
  std::vector<std::string> stopped;
  bool staging_removed = false;

 private:
  const TransactionBench& m_;
};

struct Status {
  int64_t sequence;
  std::string phase;
  std::string code;
  bool operator==(const Status&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Status& s) {
  return o << "{" << s.sequence << "," << s.phase << "," << s.code << "}";
}

class WorkerSessionTest : public ::testing::Test {
 protected:
  WorkerSessionTest() : runtime_(m_) {
    m_.OldRelease();
    machine_ = m_.machine;
    machine_.checks = &checks_;
    token_ = *newTransactionSessionToken();
    auto created = createTransactionSessionPipe(token_);
    EXPECT_TRUE(created) << created.error().Message();
    pipe_ = std::move(created->pipe);
    session_.command.Apply = m_.Request(false);
    session_.command.JournalPath = m_.journal;
    session_.command.SessionToken = token_;
    session_.registered_updater = m_.updater;
    session_.transaction_id = *newTransactionID();
    name_ = created->name;
    key_ = created->key;
  }

  // Starts the worker and accepts it on the session pipe.
  void Start(std::chrono::nanoseconds limit = 10s) {
    session_.command_limit = limit;
    worker_ = std::async(std::launch::async, [this] {
      auto fd = openTransactionSessionPipe(base::Context::Background(), name_, key_, uint32_t(getpid()), 5s);
      if (!fd) {
        err_ << fd.error().Message();
        return -1;
      }
      return runInstallTransactionSession(base::Context::Background(), &*fd, session_, runtime_,
                                          machine_, err_);
    });
    ASSERT_FALSE(connectTransactionSessionPipe(base::Context::Background(), &pipe_, uint32_t(getpid()), 5s));
    coordinator_ = {token_, ""};
  }

  Status Read() {
    transactionSessionStatus s;
    base::Error err = readTransactionSessionMessageWithTimeout(base::Context::Background(),
                                                               &pipe_.connection, &s, 20s);
    if (err) return {-1, err.Message(), ""};
    if (base::Error bad = checkSessionStatus(&coordinator_, s, s.sequence)) return {-1, bad.Message(), ""};
    return {s.sequence, s.phase, s.errorCode};
  }

  void Send(int64_t sequence, std::string_view action) {
    FdSessionWriter w(pipe_.connection.get());
    ASSERT_FALSE(writeTransactionSessionMessage(
        &w, transactionSessionCommand{3, token_, coordinator_.transaction_id, sequence, std::string(action)}));
  }

  // Started, prepared and installed, as the coordinator sees it.
  void StartAndInstall(std::chrono::nanoseconds limit = 10s) {
    Start(limit);
    EXPECT_EQ(Read(), (Status{0, "prepared", ""}));
    Send(1, "install");
    EXPECT_EQ(Read(), (Status{1, "installed_pending_health", ""}));
  }

  int Exit() { return worker_.get(); }

  TransactionBench m_;
  AcceptReleases checks_;
  TransactionMachine machine_;
  FakeRuntime runtime_;
  std::string token_, name_, key_;
  SecurePipeServer pipe_;
  WorkerSession session_;
  TransactionSession coordinator_;
  std::future<int> worker_;
  std::ostringstream err_;
};

TEST_F(WorkerSessionTest, InstallCommitAcknowledgeReportsFourStatusesAndExitsZero) {
  StartAndInstall();
  EXPECT_EQ(testing::ReadFile(m_.app), "new application");
  Send(2, "commit");
  EXPECT_EQ(Read(), (Status{2, "committed", ""}));
  Send(3, "acknowledge");
  EXPECT_EQ(Read(), (Status{3, "acknowledged", ""}));
  EXPECT_EQ(Exit(), 0) << err_.str();
  EXPECT_EQ(coordinator_.transaction_id, session_.transaction_id);
  EXPECT_FALSE(fs::exists(m_.journal));
  EXPECT_TRUE(m_.Leftovers().empty());
  EXPECT_TRUE(runtime_.staging_removed);
}

// The old release holds a file nothing may delete: the commit stands, and the worker says at
// once which folder it leaves behind.
TEST_F(WorkerSessionTest, ACommitThatCannotDeleteTheOldFolderSaysWhichAndStillCommits) {
  testing::WriteFile(fs::path(m_.app_dir) / "locked", "old");
  StartAndInstall();
  std::optional<TransactionJournal> j = m_.Journal();
  ASSERT_TRUE(j);
  testing::Immutable held(fs::path(j->BackupPath) / "locked");
  if (!held.held()) GTEST_SKIP() << "no immutable flag here";
  Send(2, "commit");
  EXPECT_EQ(Read(), (Status{2, "committed", ""}));
  Send(3, "acknowledge");
  EXPECT_EQ(Read(), (Status{3, "acknowledged", ""}));
  EXPECT_EQ(Exit(), 0) << err_.str();
  const std::vector<std::string> left = m_.Leftovers();
  ASSERT_EQ(left.size(), 1u);
  const std::string residue = (fs::path(m_.app_dir).parent_path() / left[0]).string();
  EXPECT_EQ(err_.str(), "Ombrel Updater cleanup warning: the previous installation's folder stays until a later "
                        "update or the uninstaller removes it: remove " + residue + ": Operation not permitted\n");
  EXPECT_EQ(testing::ReadFile(m_.app), "new application");
}

TEST_F(WorkerSessionTest, FirstCommandOtherThanInstall) {
  Start();
  EXPECT_EQ(Read(), (Status{0, "prepared", ""}));
  Send(1, "commit");
  EXPECT_EQ(Read(), (Status{1, "unresolved", "transaction_failed"}));
  EXPECT_EQ(Exit(), 1);
  EXPECT_EQ(err_.str(), "Ombrel Updater failed: unexpected initial transaction action \"commit\"\n");
  EXPECT_EQ(testing::ReadFile(m_.app), "old application");
  EXPECT_FALSE(fs::exists(m_.journal));
}

TEST_F(WorkerSessionTest, FirstCommandRollbackAbortsCleanly) {
  Start();
  EXPECT_EQ(Read(), (Status{0, "prepared", ""}));
  Send(1, "rollback");
  EXPECT_EQ(Read(), (Status{1, "aborted", ""}));
  EXPECT_EQ(Exit(), 0) << err_.str();
  EXPECT_FALSE(fs::exists(m_.journal));
}

TEST_F(WorkerSessionTest, SilentCoordinatorGetsTheApplicationStoppedAndRolledBack) {
  StartAndInstall(300ms);
  // Nothing more is sent.
  EXPECT_EQ(Exit(), 1);
  EXPECT_NE(err_.str().find("elevated transaction coordinator did not respond"), std::string::npos)
      << err_.str();
  EXPECT_EQ(runtime_.stopped, std::vector<std::string>{m_.app});
  EXPECT_EQ(testing::ReadFile(m_.app), "old application");
  EXPECT_EQ(testing::ReadFile(m_.updater), "old updater");
  std::optional<TransactionJournal> j = m_.Journal();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Phase, "rolled_back");
}

TEST_F(WorkerSessionTest, FailedInstallationIsReportedRolledBack) {
  runtime_.installer_failure = "installer exit code 3";
  Start();
  EXPECT_EQ(Read(), (Status{0, "prepared", ""}));
  Send(1, "install");
  EXPECT_EQ(Read(), (Status{1, "rolled_back", "transaction_failed"}));
  Send(2, "acknowledge");
  EXPECT_EQ(Read(), (Status{2, "acknowledged", ""}));
  EXPECT_EQ(Exit(), 0);
  EXPECT_NE(err_.str().find("Ombrel Updater installation warning: run installer: installer exit code 3"),
            std::string::npos);
  EXPECT_EQ(testing::ReadFile(m_.app), "old application");
  EXPECT_FALSE(fs::exists(m_.journal));
}

// A commit that fails after the journal said "finalising" leaves the session unresolved; the
// roll-back asked for then finishes the commit instead, and the status must say so.
TEST_F(WorkerSessionTest, RollbackOfAFinalisingJournalReportsItCommitted) {
  StartAndInstall();
  const TransactionJournal installed = *m_.Journal();
  testing::WriteFile(installed.UpdaterBackupPath, "changed");
  Send(2, "commit");
  EXPECT_EQ(Read(), (Status{2, "unresolved", "recovery_failed"}));
  EXPECT_EQ(m_.Journal()->Phase, "finalising");
  testing::WriteFile(installed.UpdaterBackupPath, "old updater");
  Send(3, "rollback");
  EXPECT_EQ(Read(), (Status{3, "committed", ""}));
  Send(4, "acknowledge");
  EXPECT_EQ(Read(), (Status{4, "acknowledged", ""}));
  EXPECT_EQ(Exit(), 0) << err_.str();
  EXPECT_EQ(testing::ReadFile(m_.app), "new application");
  EXPECT_FALSE(fs::exists(m_.journal));
}

TEST_F(WorkerSessionTest, CommandsRefusedInTheirPhaseRepeatThePhase) {
  StartAndInstall();
  Send(2, "acknowledge");
  EXPECT_EQ(Read(), (Status{2, "installed_pending_health", ""}));
  Send(3, "commit");
  EXPECT_EQ(Read(), (Status{3, "committed", ""}));
  Send(4, "rollback");
  EXPECT_EQ(Read(), (Status{4, "committed", ""}));
  // An install after installation ends the session; committed stays as the receipt.
  Send(5, "install");
  EXPECT_EQ(Exit(), 1);
  const std::string printed = err_.str();
  EXPECT_NE(printed.find("Ombrel Updater transaction warning: cannot acknowledge elevated transaction "
                         "in phase \"installed_pending_health\""),
            std::string::npos);
  EXPECT_NE(printed.find("cannot roll back a committed elevated transaction"), std::string::npos);
  EXPECT_NE(printed.find("install command is invalid after installation"), std::string::npos);
  EXPECT_EQ(m_.Journal()->Phase, "committed");
}


// The coordinator's runtime drives a worker that it starts: here a thread of this process,
// given the same argument list and secret a worker process would get.
class ThreadStarter final : public ElevatedStarter {
 public:
  ThreadStarter(const TransactionBench& m, WorkerRuntime& rt, const TransactionMachine& machine)
      : m_(m), rt_(rt), machine_(machine) {}
  ~ThreadStarter() override {
    if (worker_.valid()) worker_.wait();
  }

  base::Result<ElevatedProcess> Start(const ElevatedProgram&, const std::vector<std::string>& args,
                                      std::string_view secret_bytes) override {
    UpdaterCommand cmd = TRY(ParseUpdaterCommand(args));
    const TransactionSessionSecret secret = TRY(parseTransactionSessionSecret(secret_bytes));
    cmd.SessionToken = secret.token;
    cmd.SessionPipeKey = secret.pipe_key;
    EXPECT_FALSE(validateTransactionSessionPipeName(cmd.SessionPipe, cmd.SessionToken));
    session_ = {cmd, m_.updater, *newTransactionID(), 10s, false, std::nullopt};
    worker_ = std::async(std::launch::async, [this] {
      auto fd = openTransactionSessionPipe(base::Context::Background(), session_.command.SessionPipe,
                                           session_.command.SessionPipeKey, uint32_t(getpid()), 5s);
      if (!fd) return -1;
      return runInstallTransactionSession(base::Context::Background(), &*fd, session_, rt_, machine_, err);
    });
    ElevatedProcess p;
    p.pid = getpid();
    p.wait = [this](std::chrono::nanoseconds limit) {
      return worker_.wait_for(limit) == std::future_status::ready
                 ? base::Error()
                 : ErrProcessStillRunning();
    };
    p.terminate = [] {};
    return p;
  }

  int Exit() { return worker_.get(); }
  std::ostringstream err;

 private:
  const TransactionBench& m_;
  WorkerRuntime& rt_;
  const TransactionMachine& machine_;
  WorkerSession session_;
  std::future<int> worker_;
};

class CoordinatorRuntimeTest : public ::testing::Test {
 protected:
  CoordinatorRuntimeTest() : runtime_(m_) {
    m_.OldRelease();
    machine_ = m_.machine;
    machine_.checks = &checks_;
  }
  base::Error Prepare() { return apply_->PrepareElevatedTransaction(ctx_, m_.Request(false), m_.journal); }

  TransactionBench m_;
  AcceptReleases checks_;
  TransactionMachine machine_;
  FakeRuntime runtime_;
  ThreadStarter starter_{m_, runtime_, machine_};
  AcceptTrust trust_;
  // Already a helper copy: started as it is.
  std::unique_ptr<applyRuntime> apply_ =
      *newApplyRuntime(HelperCopy(m_.tmp.path()), m_.at, starter_,
                       trust_, m_.tmp.path().string());
  base::Context ctx_ = base::Context::Background();
};

TEST_F(CoordinatorRuntimeTest, PrepareInstallFinaliseAcknowledge) {
  ASSERT_FALSE(Prepare());
  EXPECT_EQ(apply_->Phase(), "prepared");
  EXPECT_EQ(Prepare().Message(), "an elevated updater transaction is already active");
  ASSERT_FALSE(apply_->RunElevatedTransaction(ctx_, m_.Request(false), m_.journal));
  EXPECT_EQ(testing::ReadFile(m_.app), "new application");
  ASSERT_FALSE(apply_->RunElevatedFinalise(ctx_, m_.app, m_.journal));
  EXPECT_EQ(m_.Journal()->Phase, "committed");
  ASSERT_FALSE(apply_->AcknowledgeElevatedOutcome(ctx_, m_.app, m_.journal));
  EXPECT_EQ(apply_->Phase(), "");
  EXPECT_EQ(starter_.Exit(), 0) << starter_.err.str();
  EXPECT_FALSE(fs::exists(m_.journal));
}

TEST_F(CoordinatorRuntimeTest, AnUnhealthyStartIsRolledBackAndAcknowledged) {
  ASSERT_FALSE(Prepare());
  ASSERT_FALSE(apply_->RunElevatedTransaction(ctx_, m_.Request(false), m_.journal));
  ASSERT_FALSE(apply_->RunElevatedRecovery(ctx_, m_.app, m_.journal));
  EXPECT_EQ(apply_->Phase(), "rolled_back");
  EXPECT_EQ(testing::ReadFile(m_.app), "old application");
  EXPECT_EQ(runtime_.stopped, std::vector<std::string>{m_.app});
  EXPECT_EQ(apply_->RunElevatedFinalise(ctx_, m_.app, m_.journal).Message(),
            "elevated updater commit ended in phase \"rolled_back\" with code \"\"");
  ASSERT_FALSE(apply_->AcknowledgeElevatedOutcome(ctx_, m_.app, m_.journal));
  EXPECT_EQ(starter_.Exit(), 0) << starter_.err.str();
  EXPECT_FALSE(fs::exists(m_.journal));
  // The session this runtime owned is over: recovery is the standalone updater's now.
  EXPECT_NE(apply_->RunElevatedRecovery(ctx_, m_.app, m_.journal).Message().find("session ended"),
            std::string::npos);
}

TEST_F(CoordinatorRuntimeTest, AFailedInstallationReportsItsPhaseAndCode) {
  runtime_.installer_failure = "broken";
  ASSERT_FALSE(Prepare());
  EXPECT_EQ(apply_->RunElevatedTransaction(ctx_, m_.Request(false), m_.journal).Message(),
            "elevated installation ended in phase \"rolled_back\" with code \"transaction_failed\"");
  ASSERT_FALSE(apply_->RunElevatedRecovery(ctx_, m_.app, m_.journal));
  ASSERT_FALSE(apply_->AcknowledgeElevatedOutcome(ctx_, m_.app, m_.journal));
  EXPECT_EQ(starter_.Exit(), 0) << starter_.err.str();
  EXPECT_EQ(testing::ReadFile(m_.app), "old application");
  EXPECT_FALSE(fs::exists(m_.journal));
}

// A worker that answers by hand and goes away at a chosen moment, for the coordinator's answers
// to statuses that never come.
class ScriptedStarter final : public ElevatedStarter {
 public:
  using Script = std::function<void(platform::UniqueFd&, const UpdaterCommand&)>;
  explicit ScriptedStarter(Script script) : script_(std::move(script)) {}
  ~ScriptedStarter() override {
    if (worker_.joinable()) worker_.join();
  }
  base::Result<ElevatedProcess> Start(const ElevatedProgram&, const std::vector<std::string>& args,
                                      std::string_view secret_bytes) override {
    UpdaterCommand cmd = TRY(ParseUpdaterCommand(args));
    const TransactionSessionSecret secret = TRY(parseTransactionSessionSecret(secret_bytes));
    cmd.SessionToken = secret.token;
    cmd.SessionPipeKey = secret.pipe_key;
    done_ = false;
    worker_ = std::thread([this, cmd] {
      auto fd = openTransactionSessionPipe(base::Context::Background(), cmd.SessionPipe,
                                           cmd.SessionPipeKey, uint32_t(getpid()), 5s);
      if (fd) script_(*fd, cmd);
      done_ = true;
    });
    ElevatedProcess p;
    p.pid = getpid();
    // Ended once the script has run to its end.
    p.wait = [this](std::chrono::nanoseconds limit) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!done_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      return done_ ? base::Error() : ErrProcessStillRunning();
    };
    p.exit_code = []() -> base::Result<int> { return 1; };
    p.terminate = [] {};
    return p;
  }

 private:
  Script script_;
  std::thread worker_;
  std::atomic<bool> done_ = false;
};

TEST(ApplyRuntimeReceipts, ALostCommitStatusIsAnsweredFromTheJournal) {
  TransactionBench m;
  const std::string id = *newTransactionID();
  const auto status = [&](platform::UniqueFd& fd, const UpdaterCommand& cmd, int64_t seq, std::string phase) {
    FdSessionWriter w(fd.get());
    (void)writeWorkerSessionStatus(&w, {3, cmd.SessionToken, id, seq, std::move(phase), ""});
  };
  const auto command = [](platform::UniqueFd& fd) {
    transactionSessionCommand c;
    (void)readTransactionSessionMessageWithTimeout(base::Context::Background(), &fd, &c, 5s);
    return c.action;
  };
  for (const char* journal_phase : {"committed", "installed_pending_health"}) {
    SCOPED_TRACE(journal_phase);
    ScriptedStarter starter([&](platform::UniqueFd& fd, const UpdaterCommand& cmd) {
      status(fd, cmd, 0, "prepared");
      if (command(fd) != "install") return;
      status(fd, cmd, 1, "installed_pending_health");
      if (command(fd) != "commit") return;
      // The commit lands in the journal; the worker dies before it can say so.
      TransactionJournal j;
      j.JournalVersion = 2;
      j.TransactionID = id;
      j.AppPath = m.app;
      j.InstalledAppSHA256 = std::string(64, 'b');
      j.Version = "1.2.3";
      j.Phase = journal_phase;
      j.PlatformState = *captureTransactionPlatformState(m.app, m.at);
      (void)WriteTransactionJournal(m.journal, j);
      fd.Reset();
    });
    ApplyRuntimeLimits limits;
    limits.retry = 2s;
    AcceptTrust trust;
    auto apply = *newApplyRuntime(HelperCopy(m.tmp.path()), m.at,
                                  starter, trust, m.tmp.path().string(), limits);
    const base::Context ctx = base::Context::Background();
    ASSERT_FALSE(apply->PrepareElevatedTransaction(ctx, m.Request(false), m.journal));
    ASSERT_FALSE(apply->RunElevatedTransaction(ctx, m.Request(false), m.journal));
    const base::Error err = apply->RunElevatedFinalise(ctx, m.app, m.journal);
    if (std::string_view(journal_phase) == "committed") {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(apply->Phase(), "committed");
    } else {
      EXPECT_NE(err.Message().find("elevated updater journal remains non-terminal in phase "
                                   "\"installed_pending_health\""),
                std::string::npos)
          << err.Message();
    }
  }
}

// A worker that goes silent (stuck on a source swapped for a FIFO, say) is given up on by the
// coordinator's own time-out, and the error says it was the coordinator that stopped waiting,
// never that the coordinator did not respond.
TEST(ApplyRuntimeReceipts, AWorkerThatGoesSilentEndsInTheCoordinatorsNamedTimeOut) {
  TransactionBench m;
  const std::string id = *newTransactionID();
  for (const bool before_prepared : {true, false}) {
    SCOPED_TRACE(before_prepared ? "before it is prepared" : "while it installs");
    ScriptedStarter starter([&](platform::UniqueFd& fd, const UpdaterCommand& cmd) {
      if (!before_prepared) {
        FdSessionWriter w(fd.get());
        (void)writeWorkerSessionStatus(&w, {3, cmd.SessionToken, id, 0, "prepared", ""});
      }
      // Silent until the coordinator closes its end (a command read first, when there is one).
      char b[4096];
      while (::read(fd.get(), b, sizeof b) > 0) {
      }
    });
    ApplyRuntimeLimits limits;
    limits.prepared = limits.install = 300ms;
    AcceptTrust trust;
    auto apply = *newApplyRuntime(HelperCopy(m.tmp.path()), m.at, starter, trust, m.tmp.path().string(), limits);
    const base::Context ctx = base::Context::Background();
    base::Error err = apply->PrepareElevatedTransaction(ctx, m.Request(false), m.journal);
    if (!before_prepared) {
      ASSERT_FALSE(err) << err.Message();
      err = apply->RunElevatedTransaction(ctx, m.Request(false), m.journal);
    }
    EXPECT_EQ(err.Message(), std::string(before_prepared ? "prepare elevated updater transaction"
                                                         : "wait for elevated installation") +
                                 ": the coordinator stopped waiting for the elevated updater after 0.3 s");
  }
}

// The one-shot recovery run: a helper copy made and verified, the recover-transaction role
// started with a result path in the copy's folder, its exit code and result file read.
class RecoveryStarter final : public ElevatedStarter {
 public:
  // What the helper does: writes its result (or not) and exits with a code, or never ends.
  std::function<int(const UpdaterCommand&)> helper;
  bool never_ends = false;
  std::vector<std::string> programs;
  std::vector<std::string> started;  // the bytes of each sealed copy started

  base::Result<ElevatedProcess> Start(const ElevatedProgram& program, const std::vector<std::string>& args,
                                      std::string_view) override {
    programs.push_back(program.path);
    started.push_back(testing::ReadFile("/proc/self/fd/" + std::to_string(program.sealed)));
    const UpdaterCommand cmd = TRY(ParseUpdaterCommand(args));
    EXPECT_EQ(cmd.Mode, "recover-transaction");
    const int code = never_ends ? 0 : helper(cmd);
    ElevatedProcess p;
    p.pid = 1;
    p.wait = [this](std::chrono::nanoseconds limit) {
      if (!never_ends) return base::Error();
      std::this_thread::sleep_for(limit);
      return ErrProcessStillRunning();
    };
    p.terminate = [] {};
    p.exit_code = [code]() -> base::Result<int> { return code; };
    return p;
  }
};

TEST(ApplyRuntimeRecoveryRun, ResultAndExitCodeDecideAndTheCopyIsRemoved) {
  TransactionBench m;
  m.OldRelease();
  // An interrupted transaction for the run to find.
  ASSERT_FALSE(m.Install(m.Installer()));
  testing::WriteFile(m.tmp / "ombrel-updater", "the updater");
  const std::string temp = (m.tmp / "temp").string();
  fs::create_directories(temp);
  struct Case {
    const char* name;
    std::function<int(const UpdaterCommand&)> helper;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"success",
       [](const UpdaterCommand& c) { return WriteHelperResult(c.ResultPath, true, "") ? 9 : 0; }, ""},
      {"failed result", [](const UpdaterCommand& c) { return WriteHelperResult(c.ResultPath, false, "recovery_failed") ? 9 : 0; },
       "elevated updater failed with code recovery_failed and exit code 0"},
      {"no result", [](const UpdaterCommand&) { return 1; },
       "read elevated updater result after exit code 1: read helper result:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryStarter starter;
    std::string result_path;
    starter.helper = [&](const UpdaterCommand& cmd) {
      result_path = cmd.ResultPath;
      EXPECT_EQ(fs::path(cmd.ResultPath).parent_path(), fs::path(starter.programs.back()).parent_path());
      EXPECT_EQ(cmd.Apply.AppPath, m.app);
      return c.helper(cmd);
    };
    AcceptTrust trust;
    auto apply = *newApplyRuntime((m.tmp / "ombrel-updater").string(), m.at, starter, trust, temp);
    const base::Error err = apply->RunElevatedRecovery(base::Context::Background(), m.app, m.journal);
    EXPECT_TRUE(err.Message().starts_with(c.want)) << err.Message();
    if (c.want.empty()) {
      EXPECT_FALSE(err);
    }
    ASSERT_EQ(starter.programs.size(), 1u);
    EXPECT_TRUE(fs::path(starter.programs[0]).parent_path().filename().string().starts_with("ombrel-updater-helper-"));
    EXPECT_EQ(trust.checked, starter.started);
    EXPECT_EQ(starter.started[0], "the updater");
    // The copy and the result are gone, whatever the outcome.
    EXPECT_TRUE(fs::is_empty(temp));
  }

  RecoveryStarter slow;
  slow.never_ends = true;
  AcceptTrust trust;
  ApplyRuntimeLimits limits;
  limits.recovery_run = 600ms;
  auto apply = *newApplyRuntime((m.tmp / "ombrel-updater").string(), m.at, slow, trust, temp, limits);
  EXPECT_EQ(apply->RunElevatedRecovery(base::Context::Background(), m.app, m.journal).Message(),
            "wait for elevated updater: context deadline exceeded");

  AcceptTrust refusing;
  refusing.refuse = true;
  RecoveryStarter never;
  auto untrusted = *newApplyRuntime((m.tmp / "ombrel-updater").string(), m.at, never, refusing, temp);
  EXPECT_EQ(untrusted->RunElevatedRecovery(base::Context::Background(), m.app, m.journal).Message(),
            "reject untrusted elevated updater worker: not signed");
  EXPECT_TRUE(never.programs.empty());
  EXPECT_TRUE(fs::is_empty(temp));
}

// The helper copy is in its user's reach: a swap after its check must not be what starts
// elevated. The real starter runs the sealed copy, through a stand-in prompt that execs its
// arguments when this test is not root.
class SwapAfterCheck final : public ElevatedStarter {
 public:
  SwapAfterCheck(ElevatedStarter& real, std::string swapped) : real_(real), swapped_(std::move(swapped)) {}
  base::Result<ElevatedProcess> Start(const ElevatedProgram& program, const std::vector<std::string>& args,
                                      std::string_view secret) override {
    const std::string aside = program.path + ".swap";
    testing::WriteFile(aside, swapped_);
    ::chmod(aside.c_str(), 0755);
    EXPECT_EQ(::rename(aside.c_str(), program.path.c_str()), 0);
    return real_.Start(program, args, secret);
  }

 private:
  ElevatedStarter& real_;
  std::string swapped_;
};

TEST(ApplyRuntimeRecoveryRun, AHelperCopySwappedAfterItsCheckIsNotWhatStarts) {
  TransactionBench m;
  m.OldRelease();
  ASSERT_FALSE(m.Install(m.Installer()));
  const fs::path marks = m.tmp / "marks";
  fs::create_directories(marks);
  const auto script = [&](std::string_view mark, bool success) {
    return fmt::format("#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = --result ] && r=$2; shift; done\n"
                       "printf '{{\"success\":{}}}' > \"$r\"\n: > {}/{}\n",
                       success ? "true" : "false", marks.string(), mark);
  };
  testing::WriteFile(m.tmp / "ombrel-updater", script("sealed", true));
  ::chmod((m.tmp / "ombrel-updater").c_str(), 0755);
  testing::WriteFile(m.tmp / "prompt", "#!/bin/sh\nexec \"$@\"\n");
  ::chmod((m.tmp / "prompt").c_str(), 0755);
  const std::string temp = (m.tmp / "temp").string();
  fs::create_directories(temp);
  auto real = NewElevatedStarter((m.tmp / "prompt").string());
  SwapAfterCheck starter(*real, script("swapped", false));
  AcceptTrust trust;
  auto apply = *newApplyRuntime((m.tmp / "ombrel-updater").string(), m.at, starter, trust, temp);
  const base::Error err = apply->RunElevatedRecovery(base::Context::Background(), m.app, m.journal);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(fs::exists(marks / "sealed"));
  EXPECT_FALSE(fs::exists(marks / "swapped"));
}

// A worker that goes away mid-session: the one it starts follows a script and may die, or never
// connects and exits with a code (a declined elevation prompt: 126); a recovery run resolves
// the journal as the recover-transaction role would.
class DyingWorkerStarter final : public ElevatedStarter {
 public:
  using Script = std::function<void(platform::UniqueFd&, const UpdaterCommand&)>;
  DyingWorkerStarter(Script script, int exit_code, const TransactionBench& m, const TransactionMachine& machine)
      : script_(std::move(script)), exit_code_(exit_code), m_(m), machine_(machine) {}
  ~DyingWorkerStarter() override {
    if (worker_.joinable()) worker_.join();
  }
  base::Result<ElevatedProcess> Start(const ElevatedProgram&, const std::vector<std::string>& args,
                                      std::string_view secret_bytes) override {
    UpdaterCommand cmd = TRY(ParseUpdaterCommand(args));
    ElevatedProcess p;
    p.pid = getpid();
    p.terminate = [] {};
    if (cmd.Mode == "recover-transaction") {
      ++recovery_runs;
      const base::Error e = RecoverInterruptedTransaction(cmd.JournalPath, cmd.Apply.AppPath, m_.updater, machine_);
      EXPECT_FALSE(e) << e.Message();
      EXPECT_FALSE(WriteHelperResult(cmd.ResultPath, !e, e ? "recovery_failed" : ""));
      p.wait = [](std::chrono::nanoseconds) { return base::Error(); };
      p.exit_code = [e]() -> base::Result<int> { return e ? 1 : 0; };
      return p;
    }
    const TransactionSessionSecret secret = TRY(parseTransactionSessionSecret(secret_bytes));
    cmd.SessionToken = secret.token;
    cmd.SessionPipeKey = secret.pipe_key;
    if (script_) {
      worker_ = std::thread([this, cmd] {
        auto fd = openTransactionSessionPipe(base::Context::Background(), cmd.SessionPipe, cmd.SessionPipeKey,
                                             uint32_t(getpid()), 5s);
        if (fd) script_(*fd, cmd);
        done_ = true;  // and its pipe closes: it has died
      });
    } else {
      done_ = true;
    }
    p.wait = [this](std::chrono::nanoseconds limit) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!done_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      return done_ ? base::Error() : ErrProcessStillRunning();
    };
    p.exit_code = [this]() -> base::Result<int> { return exit_code_; };
    return p;
  }
  int recovery_runs = 0;

 private:
  Script script_;
  int exit_code_;
  const TransactionBench& m_;
  const TransactionMachine& machine_;
  std::thread worker_;
  std::atomic<bool> done_ = false;
};

TEST(ApplyRuntimeWorkerLoss, AWorkerSeenToExitIsFollowedByTheOneShotRecoveryOrByNothingWhenNothingChanged) {
  struct Case {
    const char* name;
    bool installs;  // the worker dies after its transaction reached installed_pending_health
    bool connects;  // else it exits at once with 126, as a declined elevation prompt does
    int recovery_runs;
  };
  for (const Case c : {Case{"dies with its installation provisional", true, true, 1},
                       Case{"dies before it changed anything", false, true, 0},
                       Case{"declined elevation", false, false, 0}}) {
    SCOPED_TRACE(c.name);
    TransactionBench m;
    m.OldRelease();
    fs::create_directories(m.tmp / "ombrel-updater-helper-1");
    AcceptReleases checks;
    TransactionMachine machine = m.machine;
    machine.checks = &checks;
    const std::string id = *newTransactionID();
    DyingWorkerStarter::Script script;
    if (c.connects) {
      script = [&, installs = c.installs](platform::UniqueFd& fd, const UpdaterCommand& cmd) {
        FdSessionWriter w(fd.get());
        (void)writeWorkerSessionStatus(&w, {3, cmd.SessionToken, id, 0, "prepared", ""});
        transactionSessionCommand command;
        (void)readTransactionSessionMessageWithTimeout(base::Context::Background(), &fd, &command, 5s);
        if (installs) {
          EXPECT_FALSE(m.Install(m.Installer()));
        }
      };
    }
    DyingWorkerStarter starter(script, c.connects ? 137 : 126, m, machine);
    AcceptTrust trust;
    ApplyRuntimeLimits limits;
    limits.connect = 20s;
    limits.retry = 2s;
    auto apply = *newApplyRuntime(HelperCopy(m.tmp.path()), m.at, starter,
                                  trust, m.tmp.path().string(), limits);
    const base::Context ctx = base::Context::Background();
    const base::Error prepared = apply->PrepareElevatedTransaction(ctx, m.Request(false), m.journal);
    if (c.connects) {
      ASSERT_FALSE(prepared) << prepared.Message();
      EXPECT_TRUE(apply->RunElevatedTransaction(ctx, m.Request(false), m.journal));
    } else {
      // Noticed as the worker ends, not at the connect limit.
      EXPECT_EQ(prepared.Message(), "elevated updater ended before it connected, with exit code 126 (elevation was declined)");
    }
    const base::Error recovered = apply->RunElevatedRecovery(ctx, m.app, m.journal);
    EXPECT_FALSE(recovered) << recovered.Message();
    EXPECT_EQ(starter.recovery_runs, c.recovery_runs);
    EXPECT_EQ(testing::ReadFile(m.app), "old application");
    EXPECT_FALSE(fs::exists(m.journal));
    // What the recovery resolved needs no acknowledgement of a session that is gone.
    EXPECT_FALSE(apply->AcknowledgeElevatedOutcome(ctx, m.app, m.journal));
  }
}

}  // namespace
}  // namespace ombrel::update
