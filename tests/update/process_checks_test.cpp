#include "update/roles/trust/process_checks.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/folders/executable_path.h"
#include "testing/test_support.h"
#include "update/signing_fixtures.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using testing_support::SigningFixtures;

class PassingTrust final : public ReleaseTrust {
 public:
  base::Error VerifySignature(std::string_view) override { return {}; }
  base::Error VerifySealedSignature(std::string_view, std::string_view) override { return {}; }
  base::Error VerifyApplicationRole(std::string_view) override { return {}; }
  base::Error VerifyUpdaterIdentity(std::string_view) override { return {}; }
};

// A process tree of its own in the layout of /proc: the updater (100), started by 200.
class FakeProcTest : public ::testing::Test {
 protected:
  FakeProcTest() : procs_(tmp_ / "proc"), registry_(tmp_ / "registry") {
    at_ = {tmp_ / "prefix", tmp_ / "state", tmp_ / "config"};
    Process(100, 200, canonicalUpdaterPath(at_), 1000, 1000, 3);
    Process(200, 1, canonicalApplicationPath(at_), 1000, 1000, 3);
    deps_.processes = &procs_;
    deps_.registry = &registry_;
    deps_.locations = at_;
    deps_.trust = &trust_;
    deps_.self_pid = 100;
  }

  void Process(int pid, int ppid, const std::string& exe, int uid, int euid, int session) {
    const fs::path dir = tmp_ / "proc" / std::to_string(pid);
    fs::create_directories(dir);
    fs::remove(dir / "exe");
    fs::create_symlink(exe, dir / "exe");
    testing::WriteFile(dir / "stat", fmt::format("{} (a (b) c) S {} {} 0 0\n", pid, ppid, pid));
    testing::WriteFile(dir / "status", fmt::format("Name:\tx\nUid:\t{}\t{}\t{}\t{}\nGid:\t0\n", uid,
                                                   euid, euid, euid));
    testing::WriteFile(dir / "sessionid", std::to_string(session));
  }
  void Register(const std::string& app, const std::string& updater) {
    ASSERT_FALSE(registry_.WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath", app));
    ASSERT_FALSE(
        registry_.WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "UpdaterPath", updater));
  }
  std::string Launcher(int64_t parent) {
    const base::Error e = validateApplyCoordinatorLauncher(parent, deps_);
    return e ? e.Message() : "ok";
  }

  testing::TempDir tmp_;
  platform::ProcessInspector procs_;
  platform::FileRegistry registry_;
  InstallLocations at_;
  PassingTrust trust_;
  ProcessCheckDeps deps_;
};

TEST_F(FakeProcTest, LauncherMustBeTheRegisteredUnelevatedProgramOfThisUserAndSession) {
  EXPECT_EQ(Launcher(0), "updater coordinator parent pid is required");
  EXPECT_EQ(Launcher(201), "updater coordinator parent does not match the handoff");
  EXPECT_EQ(Launcher(200), "updater coordinator was not launched by registered Ombrel or Ombrel Updater");
  Register(canonicalApplicationPath(at_), canonicalUpdaterPath(at_));
  EXPECT_EQ(Launcher(200), "ok");
  // Compared as a 32-bit process id.
  EXPECT_EQ(Launcher(200 + (int64_t(1) << 32)), "ok");
  EXPECT_EQ(Launcher(200 + (int64_t(1) << 31)), "updater coordinator parent does not match the handoff");

  const std::pair<std::array<int, 3>, std::string> contexts[] = {
      {{1000, 0, 3}, "updater coordinator must be unelevated"},
      {{1001, 1001, 3}, "updater coordinator belongs to another user"},
      {{1000, 1000, 4}, "updater coordinator belongs to another session"},
  };
  for (const auto& [ctx, message] : contexts) {
    Process(200, 1, canonicalApplicationPath(at_), ctx[0], ctx[1], ctx[2]);
    EXPECT_EQ(Launcher(200), message);
  }
  Process(200, 1, canonicalApplicationPath(at_), 1000, 1000, 3);
  deps_.self_pid = 999;
  EXPECT_EQ(Launcher(200), "updater process is missing from the process snapshot");
}

// The launcher checked by the release policy: signed by the trusted publisher with its role,
// and for the updater its version answer; anything else is refused.
TEST_F(FakeProcTest, LauncherTrustIsTheReleasePolicy) {
  const SigningFixtures& f = SigningFixtures::Get();
  ASSERT_EQ(f.error, "");
  ReleaseSignaturePolicy policy;
  policy.expectedReleaseSignerIdentityEKUs = "1.3.6.1.4.1.311.97.990.1";
  policy.trust_store = (f / "ca.pem").string();
  PolicyReleaseTrust trust(policy, std::chrono::milliseconds(2000));
  deps_.trust = &trust;
  Register(canonicalApplicationPath(at_), canonicalUpdaterPath(at_));
  auto place = [&](const std::string& path, const std::string& body, std::string_view role,
                   const std::string& signer) {
    fs::create_directories(fs::path(path).parent_path());
    fs::remove(path + ".sig");
    testing::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    if (signer.empty()) return;
    ASSERT_FALSE(signReleaseArtifact(path, *releaseArtifactIdentityFor(role, "0.46.25"),
                                     (f / (signer + ".pem")).string(),
                                     (f / ((signer == "rogue" ? "maker" : signer) + ".key")).string()));
  };
  const std::string app = canonicalApplicationPath(at_), updater = canonicalUpdaterPath(at_);
  place(app, "", kApplicationRole, "maker");
  EXPECT_EQ(Launcher(200), "ok");
  place(app, "", kUpdaterRole, "maker");
  EXPECT_EQ(Launcher(200), "validate signed Ombrel application role: signed Ombrel artifact role is \"Ombrel Updater\", "
                           "expected \"Ombrel Application\"");
  const std::string untrusted = "reject untrusted Ombrel coordinator launcher: verify release artefact signature: "
                                "file is not signed by a trusted publisher: ";
  const std::pair<std::string, std::string> signers[] = {
      {"other", "reject untrusted Ombrel coordinator launcher: trusted Authenticode signer certificate has no "
                "accepted Artifact Signing durable identity EKU"},
      {"rogue", untrusted},
      {"", untrusted},
  };
  for (const auto& [signer, want] : signers) {
    place(app, "", kApplicationRole, signer);
    const std::string refused = Launcher(200);
    EXPECT_TRUE(refused.starts_with(want)) << signer << ": " << refused;
  }
  // One flipped byte of a signed launcher.
  place(app, "", kApplicationRole, "maker");
  std::string bytes = testing::ReadFile(app);
  bytes[3] = char(bytes[3] ^ 1);
  testing::WriteFile(app, bytes);
  EXPECT_TRUE(Launcher(200).starts_with(untrusted));

  Process(200, 1, updater, 1000, 1000, 3);
  place(updater, "[ \"$*\" = --version ] && echo 'Ombrel Updater 0.46.25'", kUpdaterRole, "maker");
  EXPECT_EQ(Launcher(200), "ok");
  place(updater, "echo 'Ombrel Updater 0.46.24'", kUpdaterRole, "maker");
  EXPECT_EQ(Launcher(200), "standalone updater runtime version \"0.46.24\" does not match file version \"0.46.25\"");
  place(updater, "echo 'Ombrel Updater 0.46.25'", kApplicationRole, "maker");
  EXPECT_EQ(Launcher(200),
            "validate signed Ombrel updater role: signed Ombrel artifact role is \"Ombrel Application\", expected "
            "\"Ombrel Updater\"");
  place(updater, "echo 'Ombrel Updater 0.46.25'", kUpdaterRole, "");
  EXPECT_TRUE(Launcher(200).starts_with("reject untrusted updater coordinator launcher: "));
}

TEST_F(FakeProcTest, PackageContexts) {
  const platform::UniqueFd none;
  Process(200, 1, "/x", 1000, 0, 3);
  EXPECT_FALSE(validateElevatedPackageContext(none, 200, deps_));
  EXPECT_EQ(validateUnelevatedPackageContext(none, 200, deps_).Message(),
            "package coordinator must be unelevated");
  Process(200, 1, "/x", 1000, 1000, 3);
  EXPECT_EQ(validateElevatedPackageContext(none, 200, deps_).Message(), "package parent must be elevated");
  // A process that cannot be read counts as not elevated.
  EXPECT_EQ(validateElevatedPackageContext(none, 404, deps_).Message(), "package parent must be elevated");
  Process(200, 1, "/x", 7, 0, 3);
  EXPECT_EQ(validateElevatedPackageContext(none, 200, deps_).Message(),
            "package parent belongs to another user");
  Process(200, 1, "/x", 1000, 0, 9);
  EXPECT_EQ(validateElevatedPackageContext(none, 200, deps_).Message(),
            "package parent belongs to another session");
}

// The elevated worker's coordinator must be of the worker's user. Elevated by the set-user-id
// convention the worker keeps the user's real uid; the elevation prompt leaves real and
// effective uid 0, and the user is then the one whose process asked for it: the worker's own
// parent. The coordinator is this live test process; the worker (100) a fake entry.
TEST_F(FakeProcTest, TheWorkersUserIsItsRealUidOrElseTheParentThatAskedForTheElevation) {
  const int64_t coordinator = getpid();
  const std::string worker = canonicalUpdaterPath(at_);
  const struct {
    const char* what;
    int worker_uid;
    int64_t worker_parent;
    int coordinator_uid;
    const char* result;
  } cases[] = {
      {"set-user-id convention", 1000, 1, 1000, "ok"},
      {"set-user-id convention, another user", 1000, coordinator, 7, "package coordinator belongs to another user"},
      {"elevation prompt, its parent", 0, coordinator, 1000, "ok"},
      {"elevation prompt, not its parent", 0, 1, 1000, "package coordinator belongs to another user"},
  };
  for (const auto& c : cases) {
    Process(100, int(c.worker_parent), worker, c.worker_uid, 0, 3);
    Process(int(coordinator), 1, worker, c.coordinator_uid, c.coordinator_uid, 3);
    const base::Error e = validateElevatedWorkerCoordinator(coordinator, worker, deps_);
    EXPECT_EQ(e ? e.Message() : "ok", c.result) << c.what;
  }
}

// The real /proc: this test process and its own parent.
TEST(ProcessChecksTest, ParentOfThisProcessAndLivenessOfAChild) {
  platform::ProcessInspector procs;
  platform::FileRegistry registry(testing::TempDir().path() / "none");
  ProcessCheckDeps deps;
  deps.processes = &procs;
  deps.registry = &registry;
  PolicyReleaseTrust trust;
  deps.trust = &trust;
  deps.self_pid = getpid();
  EXPECT_EQ(*parentProcessID(procs, getpid()), getppid());
  EXPECT_EQ(validateApplyCoordinatorLauncher(getppid() + 1, deps).Message(),
            "updater coordinator parent does not match the handoff");

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  auto handle = platform::OpenProcessHandle(child);
  ASSERT_TRUE(handle.has_value()) << handle.error().Message();
  EXPECT_EQ(*platform::ProcessHandleID(*handle), child);
  EXPECT_FALSE(requireLivePackageProcess(*handle, "elevated worker coordinator"));
  kill(child, SIGKILL);
  siginfo_t info;
  // Exited but not reaped: the handle still says so.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(requireLivePackageProcess(*handle, "elevated worker coordinator").Message(),
            "elevated worker coordinator is no longer running");
  waitpid(child, nullptr, 0);

  const std::string self = platform::ExecutablePath()->string();
  EXPECT_EQ(validateElevatedWorkerCoordinator(getpid(), "/elsewhere/ombrel-updater", deps).Message(),
            "elevated worker coordinator is not the running signed updater");
  // This test program carries no release signature.
  EXPECT_TRUE(validateElevatedWorkerCoordinator(getpid(), self, deps)
                  .Message()
                  .starts_with("reject untrusted elevated worker coordinator: verify release artefact signature: "
                               "file is not signed by a trusted publisher: "));
  EXPECT_EQ(validateElevatedWorkerCoordinator(0, self, deps).Message(),
            "elevated worker coordinator pid is required");
}

}  // namespace
}  // namespace ombrel::update
