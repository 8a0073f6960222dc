// The console updater: its texts and answers, the download folder's life, the recovery
// dialogue, and the whole update dialogue in a pseudo-terminal against a loopback release
// server that serves a signed release installer.
#include "update/roles/apply/console_updater.h"
#include "update/durable/completion_marker.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/crypto/sha256.h"
#include "platform/registry/registry.h"
#include "signed_installation.h"
#include "signing_fixtures.h"
#include "testing/test_support.h"
#include "update/installer/installer_launch.h"
#include "update/transaction/platform_snapshot.h"
#include "update/durable/state_dirs.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using base::Error;
using namespace std::chrono_literals;

UpdateInfo Release(std::string version, int64_t size = 0, std::string changelog = "") {
  UpdateInfo r;
  r.Version = std::move(version);
  r.Size = size;
  r.Changelog = std::move(changelog);
  r.Checksum = std::string(64, 'a');
  return r;
}

TEST(ConsoleUpdaterTexts, TheReleaseQuestionNamesTheRelationAndOnlyYesGoesOn) {
  const struct {
    std::string installed;
    UpdateInfo release;
    std::string answer;
    bool yes;
    std::string shown;
  } cases[] = {
      {"1.2.0", Release("1.3.0"), "y\n", true,
       "Ombrel 1.3.0 is available.\nThe Ombrel Installer will open and Ombrel will close. Continue? [y/N]: "},
      {"1.3.0", Release("1.2.0", 52428800), " YES \n", true,
       "The recovery release 1.2.0 is older than installed version 1.3.0. Roll back to it?\n\nDownload size: 50.0 "
       "MiB\nThe Ombrel Installer will open and Ombrel will close. Continue? [y/N]: "},
      {"1.3.0", Release("1.3.0", 0, "Fixes.\n"), "\n", false,
       "Ombrel 1.3.0 is already current. Reinstall it to repair Ombrel?\n\nFixes.\n\nThe Ombrel Installer will open "
       "and Ombrel will close. Continue? [y/N]: "},
      {"1.2.0", Release("1.3.0", 0, "  \n"), "", false,
       "Ombrel 1.3.0 is available.\nThe Ombrel Installer will open and Ombrel will close. Continue? [y/N]: "},
      {"1.2.0", Release("1.3.0"), "yep\n", false,
       "Ombrel 1.3.0 is available.\nThe Ombrel Installer will open and Ombrel will close. Continue? [y/N]: "},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.answer);
    std::ostringstream out;
    consoleUpdaterUI ui(in, out);
    const ReleaseRelation relation = compareReleaseVersions(c.installed, c.release.Version).value();
    EXPECT_EQ(ui.ConfirmRelease(c.installed, c.release, relation).value(), c.yes) << c.answer;
    EXPECT_EQ(out.str(), c.shown);
  }
  EXPECT_EQ(compareReleaseVersions("0.0.0", "0.0.0-staging.12").value(), "rollback");
  EXPECT_EQ(compareReleaseVersions("x", "1.0.0").error().Message().substr(0, 26), "parse installed version \"x");
}

TEST(ConsoleUpdaterTexts, TheRecoveryQuestionDefaultsToYes) {
  const struct {
    const char* phase;
    std::string answer;
    bool yes;
    const char* action;
  } cases[] = {
      {"prepared", "\n", true, "Resolve it now"},
      {"backed_up", "", true, "Resolve it now"},
      {"finalising", "Y\n", true, "Finish committing it now"},
      {"committed", "n\n", false, "Finish committing it now"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.answer);
    std::ostringstream out;
    consoleUpdaterUI ui(in, out);
    TransactionJournal j;
    j.Version = "1.5.0";
    j.Phase = c.phase;
    EXPECT_EQ(ui.ConfirmRecovery(j).value(), c.yes) << c.phase;
    EXPECT_EQ(out.str(), fmt::format("An interrupted Ombrel update was found for version 1.5.0. {}? [Y/n]: ", c.action));
  }
}

TEST(ConsoleUpdaterTexts, ProgressOverwritesItsLineOncePerPercentAndEndsIt) {
  std::istringstream in;
  std::ostringstream out;
  consoleUpdaterUI ui(in, out);
  for (int64_t done : {0, 1, 1, 3}) ui.ReportProgress({done, 3});
  ui.ReportInstallerLaunch();
  EXPECT_EQ(out.str(),
            "\rDownloading verified installer: 0%\rDownloading verified installer: 33%"
            "\rDownloading verified installer: 100%\nOpening the verified Ombrel Installer. Choose Update to "
            "continue.\n");
}

// A release source in memory: the download writes its bytes, or fails.
class MemorySource final : public StandaloneReleaseSource {
 public:
  base::Result<std::optional<UpdateInfo>> Latest(const base::Context&) override { return release; }
  Error DownloadWithProgress(const base::Context&, const UpdateInfo*, const fs::path& dest,
                             const DownloadProgressFunc& progress) override {
    downloaded_to = dest;
    if (fail) return fail;
    testing::WriteFile(dest, "bytes");
    progress({5, 5});
    return Error();
  }
  Error DownloadDetachedSignature(const base::Context&, const UpdateInfo&, const fs::path& dest) override {
    if (fail_signature) return fail_signature;
    testing::WriteFile(dest, "signature");
    return Error();
  }
  std::optional<UpdateInfo> release;
  Error fail;
  Error fail_signature;
  fs::path downloaded_to;
};

class RunInteractiveUpdaterTest : public ::testing::Test {
 protected:
  Error Run(std::string answer, const InstallerLauncher& launcher) {
    std::istringstream in(answer);
    consoleUpdaterUI ui(in, out_);
    return RunInteractiveUpdater(base::Context::Background(), "1.2.0", &source_, &ui, tmp_.path(), launcher);
  }
  size_t Folders() const { return static_cast<size_t>(std::distance(fs::directory_iterator(tmp_.path()), {})); }
  testing::TempDir tmp_;
  MemorySource source_;
  std::ostringstream out_;
};

TEST_F(RunInteractiveUpdaterTest, DecliningOrFailingLeavesNoFolderAndALaunchedInstallerKeepsItsFolder) {
  const auto never = [](const std::string&, const std::string&, const std::string&, int64_t) {
    ADD_FAILURE() << "launched";
    return Error();
  };
  EXPECT_EQ(Run("y\n", never).Message(), "no public Ombrel release is currently available");
  source_.release = Release("1.3.0");
  EXPECT_FALSE(Run("\n", never));
  EXPECT_EQ(Folders(), 0u);

  source_.fail = Error::New("boom");
  EXPECT_EQ(Run("y\n", never).Message(), "download verified installer: boom");
  EXPECT_EQ(Folders(), 0u);
  source_.fail = Error();

  // Our own installer is not a PE file: its signature comes from beside it, or nothing starts.
  source_.fail_signature = Error::New("no signature");
  EXPECT_EQ(Run("y\n", never).Message(), "download verified installer: no signature");
  EXPECT_EQ(Folders(), 0u);
  source_.fail_signature = Error();

  EXPECT_EQ(Run("y\n", [](auto&&...) { return Error::New("declined"); }).Message(),
            "open verified installer: declined");
  EXPECT_EQ(Folders(), 0u);

  std::string launched;
  EXPECT_FALSE(Run("y\n", [&](const std::string& path, const std::string& version, const std::string&, int64_t) {
    launched = path + " " + version;
    return Error();
  }));
  EXPECT_EQ(launched, source_.downloaded_to.string() + " 1.3.0");
  EXPECT_EQ(testing::ReadFile(source_.downloaded_to.string() + ".sig"), "signature");
  EXPECT_EQ(source_.downloaded_to.filename(), "ombrel-windows-amd64-installer.exe");
  EXPECT_TRUE(source_.downloaded_to.parent_path().filename().string().starts_with("ombrel-updater-download-"));
  EXPECT_EQ(Folders(), 1u);
}

using ConsoleInstallation = testing_support::SignedInstallation;

TEST(ConsoleUpdaterRecovery, AnInterruptedUpdateIsRecoveredElevatedAndTheApplicationRestarted) {
  const struct {
    const char* phase;
    std::string answer;
    int code;
    std::string said;
    bool recovered;
    std::string marker;  // the marker after the run, over a stale "recovery_failed" one
  } cases[] = {
      {"prepared", "\n", 0, "The previous Ombrel installation was restored and Ombrel was restarted.\n", true,
       R"({"version":"1.5.0","status":"failed","errorCode":"installer_failed","outcome":"restored"})"},
      {"finalising", "", 0, "The interrupted Ombrel update was committed and Ombrel was restarted.\n", true,
       R"({"version":"1.5.0","status":"success"})"},
      {"prepared", "n\n", 0, "No changes were made. Resolve the interrupted update before starting another one.\n",
       false, R"({"version":"1.5.0","status":"failed","errorCode":"recovery_failed","outcome":"recovery_failed"})"},
  };
  for (const auto& c : cases) {
    ConsoleInstallation at;
    const std::string journal = TransactionJournalPath(at.env.locations);
    const fs::path bin = fs::path(at.app).parent_path();
    TransactionJournal j;
    j.JournalVersion = 2;
    j.TransactionID = std::string(64, 'f');
    j.AppPath = at.app;
    j.BackupPath = (bin.parent_path() / ".Ombrel.update-backup-0123456789abcdef01234567").string();
    j.PreviousAppSHA256 = std::string(64, 'a');
    j.PreviousAppDirectoryID = "0000000000000801:00000000000000000000000000001234";
    j.PreviousAppKind = "regular";
    j.InstalledAppSHA256 = std::string(64, 'b');
    j.HadPreviousInstallation = true;
    j.UpdaterPath = canonicalUpdaterPath(at.env.locations);
    j.UpdaterBackupPath =
        (fs::path(journal).parent_path() / "OmbrelUpdater.update-backup-0123456789abcdef01234567.exe").string();
    j.PreviousUpdaterSHA256 = std::string(64, 'a');
    j.HadPreviousUpdater = true;
    j.Version = "1.5.0";
    j.Phase = c.phase;
    j.PlatformState = captureTransactionPlatformState(at.app, at.env.locations).value();
    if (Error e = WriteTransactionJournal(journal, j)) GTEST_SKIP() << "journal fixture: " << e.Message();
    const std::string marker = CompletionMarkerPath(at.env.locations);
    ASSERT_FALSE(WriteCompletionMarkerAt(marker, {"1.5.0", "", "failed", "recovery_failed", "recovery_failed"}));
    std::vector<std::string> calls;
    ConsoleUpdaterDeps deps;
    deps.env = &at.env;
    deps.recovery.recover = [&](const base::Context&, const std::string& app, const std::string& path) {
      calls.push_back("recover " + app + " " + path);
      return Error();
    };
    deps.recovery.restart = [&](const base::Context&, const std::string& app) {
      calls.push_back("restart " + app);
      return Error();
    };
    std::istringstream in(c.answer);
    std::ostringstream out, err;
    bool launched = false;
    EXPECT_EQ(runInteractiveStandalone(base::Context::Background(), "/x/ombrel-updater", &launched, "", in, out, err,
                                       deps),
              c.code)
        << err.str();
    EXPECT_TRUE(out.str().ends_with(c.said)) << out.str();
    EXPECT_EQ(calls.size(), c.recovered ? 2u : 0u);
    if (c.recovered) {
      EXPECT_EQ(calls[0], "recover " + at.app + " " + journal);
    }
    EXPECT_TRUE(fs::exists(journal));
    auto written = nlohmann::ordered_json::parse(testing::ReadFile(marker));
    written.erase("completedAt");
    EXPECT_EQ(written.dump(), c.marker);
  }
}

// A journal that cannot be read as one stops every update; the updater says which file it is
// and what to do, and neither recovers nor removes it.
TEST(ConsoleUpdaterRecovery, ADamagedJournalIsNamedWithWhatToDo) {
  for (const std::string& bytes : {std::string("{\"journalVersion\":2,"), std::string(20u << 20, ' ')}) {
    ConsoleInstallation at;
    const std::string journal = TransactionJournalPath(at.env.locations);
    testing::WriteFile(journal, bytes);
    ConsoleUpdaterDeps deps;
    deps.env = &at.env;
    bool asked = false;
    deps.recovery.recover = [&](const base::Context&, const std::string&, const std::string&) {
      asked = true;
      return Error();
    };
    std::istringstream in("\n");
    std::ostringstream out, err;
    bool launched = false;
    EXPECT_EQ(runInteractiveStandalone(base::Context::Background(), "/x/ombrel-updater", &launched, "", in, out,
                                       err, deps),
              1);
    const std::string said = err.str();
    EXPECT_TRUE(said.starts_with("Ombrel Updater failed: the interrupted-update journal " + journal +
                                 " is damaged ("))
        << said;
    EXPECT_NE(said.find("remove that file as administrator (sudo rm \"" + journal + "\")"), std::string::npos)
        << said;
    EXPECT_FALSE(asked);
    EXPECT_EQ(testing::ReadFile(journal).size(), bytes.size());
  }
}

// The product API on loopback: the manifest and a signed release installer.
class LoopbackRelease {
 public:
  explicit LoopbackRelease(std::string installer) : body_(std::move(installer)) {
    server_.Get("/v1/download/latest", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(nlohmann::json{{"available", true},
                                     {"manifestVersion", 1},
                                     {"version", "99.1.0"},
                                     {"changelog", "Signed test release."},
                                     {"platforms",
                                      {{"windows-amd64",
                                        {{"downloadRoute", "/v1/download/file?source=web"},
                                         {"checksum", "sha256:" + base::Sha256Hex(body_)},
                                         {"size", int64_t(body_.size())}}}}}}
                          .dump(),
                      "application/json");
    });
    server_.Get("/v1/download/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackRelease() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  const std::string& body() const { return body_; }

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A pseudo-terminal: the dialogue's streams on its terminal side, the test typing on the other.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    in_buf_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(slave_, std::ios::in);
    out_buf_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(dup(slave_), std::ios::out);
    in = std::make_unique<std::istream>(in_buf_.get());
    out = std::make_unique<std::ostream>(out_buf_.get());
  }
  ~Terminal() { close(master_); }
  // What the terminal showed, once it holds text (or after the limit).
  std::string WaitFor(std::string_view text, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (screen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) screen_.append(buf, size_t(n));
      }
    }
    return screen_;
  }
  void Type(std::string_view keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  std::unique_ptr<std::istream> in;
  std::unique_ptr<std::ostream> out;

 private:
  int master_ = -1, slave_ = -1;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> in_buf_, out_buf_;
  std::unique_ptr<std::ostream> err_;
  std::string screen_;
};

TEST(ConsoleUpdaterTerminal, TheDialogueDownloadsVerifiesAndOpensTheSignedInstaller) {
  const auto& f = testing_support::SigningFixtures::Get();
  ASSERT_EQ(f.error, "");
  const std::string installer = f.ReleaseInstaller("console", "99.1.0");
  ASSERT_NE(installer, "");
  LoopbackRelease release(testing::ReadFile(installer));
  ConsoleInstallation at;
  R2UpdateChecker checker("0.0.1", R2Config{release.Url(), ""}, release.Url());
  std::string started;
  ConsoleUpdaterDeps deps;
  deps.env = &at.env;
  deps.source = &checker;
  // Every check of the verified launch runs on the downloaded file; only the start of the
  // (Windows) installer program is recorded instead of run.
  deps.launcher = [&](const std::string& path, const std::string& version, const std::string& checksum,
                      int64_t size) {
    return LaunchVerifiedInstaller(path, version, checksum, size, f.Policy(), [&](const ExecutableLaunchLock& lock) {
      started = testing::ReadFile(lock.view);
      return Error();
    });
  };
  Terminal term;
  std::ostringstream err;
  bool launched = false;
  auto run = std::async(std::launch::async, [&] {
    return runInteractiveStandalone(base::Context::Background(), "/x/ombrel-updater", &launched, release.Url(),
                                    *term.in, *term.out, err, deps);
  });
  const std::string asked = term.WaitFor("Continue? [y/N]: ");
  EXPECT_NE(asked.find("Ombrel 99.1.0 is available."), std::string::npos) << asked;
  EXPECT_NE(asked.find("Signed test release."), std::string::npos) << asked;
  term.Type("y\n");
  const std::string shown = term.WaitFor("Choose Update to continue.");
  EXPECT_EQ(run.get(), 0) << err.str();
  EXPECT_NE(shown.find("\rDownloading verified installer: 100%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Opening the verified Ombrel Installer. Choose Update to continue."), std::string::npos);
  EXPECT_TRUE(launched);
  EXPECT_EQ(started, release.body());
}

TEST(ConsoleUpdaterTerminal, ACancelledRunFailsItsDownloadAndLeavesNoFolder) {
  ConsoleInstallation at;
  // A server that never finishes the download until the run is cancelled.
  httplib::Server server;
  std::promise<void> asked;
  server.Get("/v1/download/latest", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"available", true},
                                   {"manifestVersion", 1},
                                   {"version", "0.46.25"},
                                   {"platforms",
                                    {{"windows-amd64",
                                      {{"downloadRoute", "/v1/download/file?source=web"},
                                       {"checksum", "sha256:" + std::string(64, 'a')},
                                       {"size", 1000000}}}}}}
                        .dump(),
                    "application/json");
  });
  server.Get("/v1/download/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      static bool once = false;
      if (!once) {
        once = true;
        asked.set_value();
      }
      sink.write("x", 1);
      std::this_thread::sleep_for(20ms);
      return true;
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url = fmt::format("http://127.0.0.1:{}", port);
  R2UpdateChecker checker("0.0.1", R2Config{url, ""}, url);
  ConsoleUpdaterDeps deps;
  deps.env = &at.env;
  deps.source = &checker;
  deps.launcher = [](auto&&...) { return Error::New("launched"); };
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::istringstream in("y\n");
  std::ostringstream out, err;
  auto run = std::async(std::launch::async, [&] {
    return runInteractiveStandalone(ctx, "/x/ombrel-updater", nullptr, url, in, out, err, deps);
  });
  asked.get_future().wait();
  cancel();
  EXPECT_EQ(run.get(), 1);
  EXPECT_TRUE(err.str().starts_with("Ombrel Updater failed: download verified installer: ")) << err.str();
  EXPECT_EQ(std::distance(fs::directory_iterator(at.env.temp_dir), {}), 0);
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace ombrel::update
