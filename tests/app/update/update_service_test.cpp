#include "app/update/update_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <utility>

#include <gtest/gtest.h>

#include "app/shell/fake_shell_context.h"
#include "app/update/release_fake.h"
#include "app/update/update_checker_choice.h"
#include "app/update/update_diagnostics.h"
#include "base/text/trim.h"
#include "base/time/time.h"
#include "testing/test_support.h"
#include "update/release/artifact_identity.h"
#include "update/release/artifact_signature.h"
#include "update/signing_fixtures.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using update::testing_support::SigningFixtures;

const SigningFixtures& F() { return SigningFixtures::Get(); }

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }

// Our own installer for a version: a stand-in program signed by the maker with the installer's
// identity, as the release build signs ombrel-installer.
std::pair<std::string, std::string> SignedInstaller(const fs::path& dir, const std::string& version,
                                                    size_t padding = 0) {
  const fs::path file = dir / ("installer-" + version);
  testing::WriteFile(file, "#!/bin/sh\n# stand-in installer " + version + "\necho started > started\nexit 0\n" +
                               std::string(padding, '#'));
  auto id = update::releaseArtifactIdentityFor("Ombrel Installer", version);
  EXPECT_TRUE(id);
  EXPECT_EQ(Msg(update::signReleaseArtifact(file.string(), *id, (F() / "maker.pem").string(),
                                            (F() / "maker.key").string())),
            "ok");
  return {testing::ReadFile(file), testing::ReadFile(file.string() + ".sig")};
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(F().error, "");
    std::tie(release_.installer, release_.signature) = SignedInstaller(tmp_.path(), "0.47.0");
    service_ = Make(createUpdateChecker("0.46.25", "https://api.invalid", DevEnv(release_.Url())));
  }

  static platform::EnvLookup DevEnv(std::string url) {
    return [url](std::string_view name) -> std::optional<std::string> {
      if (name == "OMBREL_UPDATE_DEV_URL") return url;
      return std::nullopt;
    };
  }

  std::unique_ptr<UpdateService> Make(std::shared_ptr<update::Checker> checker) {
    UpdateServiceDeps deps;
    deps.cacheDir = [this]() -> base::Result<fs::path> { return cache_; };
    deps.policy = F().Policy();
    deps.start = [this](const update::ExecutableLaunchLock& lock, const InstallerHandOver& hand_over) {
      started_.push_back(testing::ReadFile(lock.view));
      // What the elevation prompt or the installer says on its standard error.
      EXPECT_EQ(::write(hand_over.stderr_fd, start_words_.data(), start_words_.size()), ssize_t(start_words_.size()));
      return start_error_;
    };
    deps.consumeCompletionMarker = [this] { return std::exchange(marker_, std::nullopt); };
    auto s = std::make_unique<UpdateService>(std::move(checker), "0.46.25", std::move(deps));
    s->SetContext(&shell_, base::Context::Background());
    s->setQuitHandler([this] { ++quits_; });
    return s;
  }

  std::vector<std::pair<int, std::string>> Progress() const {
    std::vector<std::pair<int, std::string>> out;
    for (size_t i = 0; i < shell_.events.size(); ++i) {
      if (shell_.events[i] == "ombrel:update-progress") {
        out.emplace_back(shell_.payloads[i]["percent"].get<int>(), shell_.payloads[i]["stage"].get<std::string>());
      }
    }
    return out;
  }

  std::vector<json> Diagnostics() const {
    std::vector<json> out;
    std::istringstream in(testing::ReadFile(cache_ / "update-diagnostics.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  fs::path Installer() const { return cache_ / "ombrel-windows-amd64-installer.exe"; }

  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> out;
    if (!fs::exists(cache_)) return out;
    for (const auto& e : fs::directory_iterator(cache_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir tmp_;
  fs::path cache_ = tmp_.path() / "data" / "ombrel" / "updates";
  update_test::ReleaseFake release_;
  shell_test::FakeContext shell_;
  std::unique_ptr<UpdateService> service_;
  std::vector<std::string> started_;
  base::Error start_error_;
  std::string start_words_;
  int quits_ = 0;
  std::optional<update::CompletionMarker> marker_;  // what the next consumption reads
};

TEST_F(UpdateServiceTest, AFoundUpdateIsDownloadedWithProgressVerifiedStartedAndTheApplicationQuits) {
  // Enough bytes for several progress steps; the request differs from the release in case and
  // blanks only.
  release_.version = "v0.47.0";
  std::tie(release_.installer, release_.signature) = SignedInstaller(tmp_.path(), "0.47.0", 300000);

  auto result = service_->CheckForUpdateResult();
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->Status, "available");
  ASSERT_TRUE(result->Info);
  EXPECT_EQ(result->Info->Version, "v0.47.0");
  EXPECT_EQ(result->Info->Size, static_cast<int64_t>(release_.installer.size()));
  EXPECT_TRUE(shell_.events.empty());

  ASSERT_EQ(Msg(service_->DownloadAndApply(" V0.47.0 ")), "ok");
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], release_.installer);
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(testing::ReadFile(Installer()), release_.installer);

  const auto progress = Progress();
  ASSERT_GE(progress.size(), 6u);
  EXPECT_EQ(progress.front(), std::pair(0, std::string("start")));
  EXPECT_EQ(progress[1], std::pair(5, std::string("downloading")));
  const std::vector<std::pair<int, std::string>> tail(progress.end() - 3, progress.end());
  EXPECT_EQ(tail, (std::vector<std::pair<int, std::string>>{{90, "verifying"}, {92, "preparing"}, {95, "launching_installer"}}));
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1].first, progress[i].first) << i;
  EXPECT_EQ(progress[progress.size() - 4], std::pair(85, std::string("downloading")));
  // A success records nothing; the cache is private.
  EXPECT_FALSE(fs::exists(cache_ / "update-diagnostics.jsonl"));
  struct stat st{};
  ASSERT_EQ(::stat(cache_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpdateServiceTest, ATamperedDownloadIsRefusedRemovedAndLogged) {
  ASSERT_TRUE(service_->CheckForUpdate());
  // Bytes other than the manifest's: the download itself refuses them, keeping the last installer.
  fs::create_directories(cache_);
  testing::WriteFile(Installer(), "previous installer");
  release_.served = release_.installer;
  release_.served[release_.served.size() / 2] ^= 1;
  const std::string err = Msg(service_->DownloadAndApply(""));
  EXPECT_TRUE(err.starts_with("download update installer: checksum mismatch: ")) << err;
  EXPECT_EQ(testing::ReadFile(Installer()), "previous installer");
  EXPECT_EQ(CacheFiles(), (std::vector<std::string>{"ombrel-windows-amd64-installer.exe", "update-diagnostics.jsonl"}));

  // Bytes the manifest agrees with but the maker did not sign: verified, refused, removed.
  release_.served.clear();
  release_.installer[release_.installer.size() / 2] ^= 1;
  ASSERT_TRUE(service_->CheckForUpdate());
  const std::string unsigned_err = Msg(service_->DownloadAndApply("0.47.0"));
  EXPECT_TRUE(unsigned_err.starts_with("launch downloaded installer: reject untrusted downloaded installer: "))
      << unsigned_err;
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{"update-diagnostics.jsonl"});

  // A signature of another version: the launch's identity check refuses it.
  std::tie(release_.installer, release_.signature) = SignedInstaller(tmp_.path(), "0.46.30");
  ASSERT_TRUE(service_->CheckForUpdate());
  const std::string version_err = Msg(service_->DownloadAndApply(""));
  EXPECT_TRUE(version_err.starts_with("launch downloaded installer: Ombrel Installer version \"0.46.30\" does not "
                                      "match expected version \"0.47.0\""))
      << version_err;

  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(quits_, 0);
  const auto records = Diagnostics();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["stage"], "download");
  EXPECT_EQ(records[0]["version"], "0.47.0");
  EXPECT_EQ(records[1]["stage"], "installer_launch");
  EXPECT_EQ(records[2]["stage"], "installer_launch");
  EXPECT_TRUE(base::ParseRFC3339(records[0]["timestamp"].get<std::string>()));
}

TEST_F(UpdateServiceTest, OfflineTheCheckSaysSoAndNothingElseChanges) {
  ASSERT_TRUE(service_->CheckForUpdate());
  auto offline = Make(createUpdateChecker("0.46.25", "https://api.invalid", DevEnv("http://127.0.0.1:1")));
  auto found = offline->CheckForUpdate();
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().Message().starts_with("check for update: fetch manifest from http://127.0.0.1:1/v1/download/latest: "))
      << found.error().Message();
  auto result = offline->CheckForUpdateResult();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), found.error().Message());
  EXPECT_TRUE(shell_.events.empty());
  EXPECT_FALSE(fs::exists(cache_));
  EXPECT_EQ(quits_, 0);

  // The release found before going offline is still the one a later download fetches.
  auto flaky = Make(std::make_shared<ReleaseChecker>(std::make_shared<update::ReleaseUpdateChecker>(
      "0.46.25", std::make_shared<update::R2UpdateChecker>("0.46.25", update::R2Config{release_.Url(), release_.Url()},
                                                           "https://api.invalid"))));
  ASSERT_TRUE(flaky->CheckForUpdate());
  release_.version = "nonsense";
  ASSERT_FALSE(flaky->CheckForUpdate());
  EXPECT_EQ(Msg(flaky->DownloadAndApply("0.47.0")), "ok");
}

TEST_F(UpdateServiceTest, AnInstalledVersionBelowTheMinimumAsksForRecoveryAndForgetsTheRelease) {
  ASSERT_TRUE(service_->CheckForUpdate());
  release_.minVersion = "0.47.0";
  auto result = service_->CheckForUpdateResult();
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->Status, "recovery_required");
  EXPECT_EQ(result->MinimumVersion, "0.47.0");
  EXPECT_FALSE(result->Info);
  EXPECT_EQ(Msg(service_->DownloadAndApply("")), "no update metadata available; run CheckForUpdate before download");
  EXPECT_TRUE(shell_.events.empty());
}

TEST_F(UpdateServiceTest, ApplyNeedsTheCheckedReleaseAndOneApplyAtATime) {
  EXPECT_EQ(Msg(service_->DownloadAndApply("")), "no update metadata available; run CheckForUpdate before download");
  EXPECT_EQ(Msg(service_->RunDownloadedInstaller("")),
            "no update metadata available; run CheckForUpdate before launching the installer");
  release_.version = "0.46.25";
  auto none = service_->CheckForUpdateResult();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Status, "none");
  EXPECT_EQ(Msg(service_->DownloadAndApply("")), "no update metadata available; run CheckForUpdate before download");
  EXPECT_TRUE(shell_.events.empty());

  release_.version = "0.47.0";
  ASSERT_TRUE(service_->CheckForUpdate());
  EXPECT_EQ(Msg(service_->DownloadAndApply("0.48.0")),
            "requested version \"0.48.0\" does not match latest checked update \"0.47.0\"");

  // The first apply holds the start; a second call meanwhile fails at once.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  UpdateServiceDeps deps;
  deps.cacheDir = [this]() -> base::Result<fs::path> { return cache_; };
  deps.policy = F().Policy();
  deps.start = [&](const update::ExecutableLaunchLock&, const InstallerHandOver&) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return base::Error();
  };
  UpdateService held(createUpdateChecker("0.46.25", "https://api.invalid", DevEnv(release_.Url())), "0.46.25",
                     std::move(deps));
  ASSERT_TRUE(held.CheckForUpdate());
  std::string first;
  std::thread apply([&] { first = Msg(held.DownloadAndApply("")); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  EXPECT_EQ(Msg(held.DownloadAndApply("")), "another Ombrel update is already in progress");
  EXPECT_EQ(Msg(held.RunDownloadedInstaller("")), "another Ombrel update is already in progress");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  apply.join();
  EXPECT_EQ(first, "ok");
  // After it ends the cached installer can be started again without a download.
  EXPECT_EQ(Msg(held.RunDownloadedInstaller("0.47.0")), "ok");
}

TEST_F(UpdateServiceTest, TheCachedInstallerStartsWithoutADownloadAndAFailedStartKeepsIt) {
  ASSERT_TRUE(service_->CheckForUpdate());
  start_error_ = base::Error::New("pkexec: the user declined");
  const std::string err = Msg(service_->DownloadAndApply(""));
  EXPECT_EQ(err, "launch downloaded installer: start signed Ombrel Installer: pkexec: the user declined");
  EXPECT_EQ(quits_, 0);
  // Verified bytes that only failed to start stay for the next try, which needs no download.
  release_.served = "gone";
  start_error_ = base::Error();
  shell_.events.clear();
  shell_.payloads.clear();
  EXPECT_EQ(Msg(service_->RunDownloadedInstaller("")), "ok");
  EXPECT_EQ(Progress(), (std::vector<std::pair<int, std::string>>{
                            {90, "verifying"}, {92, "preparing"}, {95, "launching_installer"}}));
  EXPECT_EQ(started_.size(), 2u);
  EXPECT_EQ(quits_, 1);
  const auto records = Diagnostics();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["stage"], "installer_launch");
}

// The installer stays for another try until an update succeeded with it.
TEST_F(UpdateServiceTest, ASuccessfulUpdateRemovesTheCachedInstallerAndAFailedOneKeepsIt) {
  struct Case {
    const char* name;
    std::optional<update::CompletionMarker> marker;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"no marker", std::nullopt, true},
      {"failed", update::CompletionMarker{"0.47.0", "2026-12-29T10:00:00Z", "failed", "installer_failed", "restored"},
       true},
      {"success", update::CompletionMarker{"0.47.0", "2026-12-29T10:00:00Z", "success", "", ""}, false},
      {"older success form", update::CompletionMarker{"0.47.0", "2026-12-29T10:00:00Z", "", "", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(cache_);
    testing::WriteFile(Installer(), "installer");
    testing::WriteFile(Installer().string() + ".sig", "signature");
    // Each case a new copy of the program: the outcome is read once per process.
    service_ = Make(createUpdateChecker("0.46.25", "https://api.invalid", DevEnv(release_.Url())));
    marker_ = c.marker;
    auto consumed = service_->ConsumeCompletedUpdate();
    ASSERT_TRUE(consumed) << consumed.error().Message();
    EXPECT_EQ(consumed->has_value(), c.marker.has_value());
    EXPECT_EQ(fs::exists(Installer()), c.kept);
    EXPECT_EQ(fs::exists(Installer().string() + ".sig"), c.kept);
  }
}

// A start that the elevation prompt ended is reported with the prompt's own words, and nothing
// is left pending.
TEST_F(UpdateServiceTest, AnEndedElevationIsReportedWithWhatThePromptSaid) {
  ASSERT_TRUE(service_->CheckForUpdate());
  start_error_ = base::Error::New("the elevation was declined (pkexec exit code 126)");
  start_words_ = "Error executing command as another user: Request dismissed\n";
  EXPECT_EQ(Msg(service_->DownloadAndApply("")),
            "launch downloaded installer: start signed Ombrel Installer: the elevation was declined (pkexec exit code "
            "126): Error executing command as another user: Request dismissed");
  EXPECT_EQ(quits_, 0);
  EXPECT_FALSE(fs::exists(cache_ / "update-pending.json"));
  EXPECT_TRUE(fs::exists(Installer()));
}

// The installer took over and closed this copy; the next copy tells the outcome from the
// version it runs: the update's, a success whose installer goes; another, a failure with the
// installer's last words, whose installer stays for another try. It reads the outcome as it
// starts, before any window asks (the installer goes then), dated when the update ran, and hands
// it to the UI once, with the installer's words.
TEST_F(UpdateServiceTest, TheNextCopyTellsTheOutcomeOfAnUpdateStartedThroughThePrompt) {
  struct Case {
    const char* running;
    const char* said;
    const char* status;
    const char* code;
    bool kept;
  };
  for (const Case& c : {Case{"0.47.0", "", "success", "", false},
                        Case{"0.46.25", "Ombrel Installer failed: package guard refused the install: journal_pending\n",
                             "failed", "installer_failed", true}}) {
    SCOPED_TRACE(c.running);
    service_ = Make(createUpdateChecker("0.46.25", "https://api.invalid", DevEnv(release_.Url())));
    ASSERT_TRUE(service_->CheckForUpdate());
    start_words_ = c.said;
    ASSERT_EQ(Msg(service_->DownloadAndApply("")), "ok");
    EXPECT_TRUE(fs::exists(cache_ / "update-pending.json"));

    UpdateServiceDeps deps;
    deps.cacheDir = [this]() -> base::Result<fs::path> { return cache_; };
    deps.consumeCompletionMarker = [] { return base::Result<std::optional<update::CompletionMarker>>(std::nullopt); };
    UpdateService next(createUpdateChecker(c.running, "https://api.invalid", DevEnv(release_.Url())), c.running,
                       std::move(deps));
    // The update ran at this time, long before this copy reads its outcome.
    const timespec ran[2] = {{1798538400, 0}, {1798538400, 0}};  // 2026-12-29T10:00:00Z
    for (const char* f : {"update-pending.json", "installer.log"}) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (cache_ / f).c_str(), ran, 0), 0) << f;
    }
    next.ReadCompletedUpdateAtStart();
    EXPECT_EQ(fs::exists(Installer()), c.kept);
    EXPECT_FALSE(fs::exists(cache_ / "update-pending.json"));
    auto marker = next.ConsumeCompletedUpdate();
    ASSERT_TRUE(marker && *marker);
    EXPECT_EQ(base::ParseRFC3339((*marker)->completedAt).value(), base::ParseRFC3339("2026-12-29T10:00:00Z").value());
    EXPECT_EQ(next.CompletedUpdateDetail(), base::TrimASCIISpace(c.said));
    EXPECT_EQ((*marker)->version, "0.47.0");
    EXPECT_EQ((*marker)->status, c.status);
    EXPECT_EQ((*marker)->errorCode, c.code);
    EXPECT_FALSE(update::validateCompletionMarker(**marker, false));
    EXPECT_EQ(fs::exists(Installer()), c.kept);
    EXPECT_FALSE(fs::exists(cache_ / "update-pending.json"));
    // Read once.
    auto again = next.ConsumeCompletedUpdate();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    if (c.kept) {
      const auto records = Diagnostics();
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records.back()["stage"], "installer");
      EXPECT_NE(records.back().dump().find("journal_pending"), std::string::npos);
    }
  }
}

TEST_F(UpdateServiceTest, TrayRequestsAreCountedAndCollected) {
  EXPECT_FALSE(service_->ConsumePendingUpdateCheck());
  for (int i = 0; i < 3; ++i) service_->RequestUpdateCheck();
  EXPECT_EQ(shell_.events, std::vector<std::string>(3, "ombrel:check-for-updates"));
  EXPECT_TRUE(shell_.payloads[0].is_null());
  EXPECT_TRUE(service_->ConsumePendingUpdateCheck());
  EXPECT_EQ(service_->ConsumePendingUpdateChecks(), 2u);
  EXPECT_EQ(service_->ConsumePendingUpdateChecks(), 0u);
  EXPECT_FALSE(service_->ConsumePendingUpdateCheck());
  service_->SkipUpdate();
  ASSERT_TRUE(service_->CheckForUpdate());
  EXPECT_EQ(Msg(service_->DownloadAndApply("")), "ok");
}

// The tray's requests and the bridge's calls outlive the shell's context, which the shell
// destroys once its shutdown callback returns.
TEST_F(UpdateServiceTest, NothingReachesTheShellOnceDetached) {
  shell_test::SendAcrossDetach(shell_, [this] { service_->RequestUpdateCheck(); }, [this] { service_->detachShell(); });
  EXPECT_EQ(shell_.usedAfterGone.load(), 0);
  EXPECT_EQ(shell_.events, std::vector<std::string>{"ombrel:check-for-updates"});
  EXPECT_EQ(service_->ConsumePendingUpdateChecks(), 2u);  // counted all the same
}

TEST(UpdateProgress, PercentagesRiseFromFiveToEightyFiveAndNeverRepeat) {
  struct Case {
    int64_t downloaded, total;
    int want;
  } cases[] = {{0, 100, 5}, {10, 0, 5}, {-1, 100, 5}, {50, 100, 45}, {100, 100, 85}, {500, 100, 85}, {1, 3, 31}};
  for (const Case& c : cases) {
    EXPECT_EQ(downloadProgressPercent({c.downloaded, c.total}), c.want) << c.downloaded << "/" << c.total;
  }
  std::vector<int> seen;
  auto report = newDownloadProgressReporter(5, [&](int p) { seen.push_back(p); });
  for (int64_t n : {0, 1, 2, 50, 50, 40, 100, 300}) report({n, 100});
  EXPECT_EQ(seen, (std::vector<int>{6, 45, 85}));
  seen.clear();
  auto empty = newDownloadProgressReporter(5, [&](int p) { seen.push_back(p); });
  for (int64_t n : {10, 20}) empty({n, 0});
  EXPECT_TRUE(seen.empty());
}

TEST(UpdateDiagnostics, QueriesAreRedactedAndTheLogKeepsItsLastWholeRecords) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"GET HTTPS://cdn.example/f?sig=abc&x=1 failed", "GET HTTPS://cdn.example/f?<redacted-query> failed"},
      {"\"http://a/b?c\" and 'https://d/e?f=g'h", "\"http://a/b?<redacted-query>\" and 'https://d/e?<redacted-query>'h"},
      {"http://a/b? nothing after", "http://a/b? nothing after"},
      {"ftp://a/b?c https://x/y", "ftp://a/b?c https://x/y"},
      {"http://?a?b", "http://?<redacted-query>"},
      {"xhttp://a?b?c", "xhttp://a?<redacted-query>"},
      {"https://h/" + std::string(100000, 'a') + "?q", "https://h/" + std::string(100000, 'a') + "?<redacted-query>"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactUpdateDiagnosticText(c.in), c.want) << c.in.substr(0, 80);

  // Short texts agree with the pattern the redaction stands for (which recursed once per
  // character, so a long address overflowed the stack).
  const std::regex address(R"([hH][tT][tT][pP][sS]?://[^\s"']+\?[^\s"']+)");
  std::mt19937 random(7);
  const std::string alphabet = "hHtTpPsS:/?a \"'";
  for (int n = 0; n < 3000; ++n) {
    std::string in;
    for (size_t len = random() % 28; len > 0; --len) in += alphabet[random() % alphabet.size()];
    if (n % 3 == 0) in.insert(random() % (in.size() + 1), random() % 2 ? "https://" : "http://");
    std::string want;
    auto last = in.cbegin();
    for (std::sregex_iterator it(in.begin(), in.end(), address), end; it != end; ++it) {
      want.append(last, in.cbegin() + it->position());
      want += it->str().substr(0, it->str().find('?')) + "?<redacted-query>";
      last = in.cbegin() + it->position() + it->length();
    }
    want.append(last, in.cend());
    ASSERT_EQ(redactUpdateDiagnosticText(in), want) << in;
  }

  testing::TempDir tmp;
  const std::string path = (tmp.path() / "updates" / "update-diagnostics.jsonl").string();
  EXPECT_EQ(Msg(appendUpdateDiagnostic("", {}, "", "download", "x")), "update diagnostic path is empty");
  ASSERT_EQ(Msg(appendUpdateDiagnostic(path, std::chrono::system_clock::now(), "", "download",
                                       "fetch https://h/p?token=1")),
            "ok");
  const std::string first = testing::ReadFile(path);
  EXPECT_NE(first.find("\"error\":\"fetch https://h/p?<redacted-query>\""), std::string::npos) << first;
  EXPECT_EQ(first.find("\"version\""), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string filler(1000, 'e');
  for (int i = 0; i < 80; ++i) {
    ASSERT_EQ(Msg(appendUpdateDiagnostic(path, std::chrono::system_clock::now(), "0.47.0", "download",
                                         std::to_string(i) + filler)),
              "ok");
  }
  const std::string kept = testing::ReadFile(path);
  EXPECT_LE(kept.size(), kUpdateDiagnosticsLimit);
  EXPECT_GT(kept.size(), kUpdateDiagnosticsLimit - 1200);
  std::istringstream lines(kept);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(json::accept(line)) << line.substr(0, 40);
  EXPECT_EQ(json::parse(kept.substr(kept.rfind('\n', kept.size() - 2) + 1))["error"].get<std::string>(),
            "79" + filler);
  EXPECT_LT(count, 80);

  // One record longer than the whole log leaves it empty.
  ASSERT_EQ(Msg(appendUpdateDiagnostic(path, std::chrono::system_clock::now(), "", "download",
                                       std::string(kUpdateDiagnosticsLimit + 10, 'z'))),
            "ok");
  EXPECT_EQ(testing::ReadFile(path), "");

  // A FIFO in the log's place fails at once instead of blocking the writer for good.
  const std::string fifo = (tmp.path() / "fifo-diagnostics.jsonl").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Msg(appendUpdateDiagnostic(fifo, std::chrono::system_clock::now(), "", "download", "x")),
            "read update diagnostics: not a regular file");
}

}  // namespace
}  // namespace ombrel::app
