#include "update/roles/command_line.h"

#include <gtest/gtest.h>

#include <map>

namespace ombrel::update {
namespace {

using Args = std::vector<std::string>;

const std::string kSum(64, 'a');
const std::string kToken(64, 'b');
const std::string kPipe = transactionSessionPipeName(kToken);

std::string Parse(const Args& args, const PathRules& rules = HostPathRules()) {
  auto r = ParseUpdaterCommand(args, rules);
  return r ? "ok" : r.error().Message();
}

Args Plus(Args a, const Args& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// A valid command line of each mode; each test below adds one option to it.
const std::map<std::string, Args>& ValidModes() {
  static const std::map<std::string, Args> modes = {
      {"apply",
       {"--ombrel-updater-apply", "--installer", "/tmp/d/setup", "--app", "/opt/o/bin/ombrel",
        "--marker", "/home/u/.config/ombrel/update-complete.json", "--version-value", "0.46.25",
        "--checksum", kSum, "--journal", "/var/lib/j.json", "--ready", "/tmp/h/updater-ready.json"}},
      {"install-transaction",
       {"--ombrel-updater-install-transaction", "--installer", "/tmp/d/setup", "--app",
        "/opt/o/bin/ombrel", "--marker", "/home/u/.config/ombrel/update-complete.json",
        "--version-value", "0.46.25", "--checksum", kSum, "--journal", "/var/lib/j.json",
        "--session-pipe", kPipe, "--coordinator-pid", "42"}},
      {"recover-transaction",
       {"--ombrel-updater-recover-transaction", "--app", "/opt/o/bin/ombrel", "--result",
        "/tmp/h/elevated-result-1.json", "--journal", "/var/lib/j.json"}},
      {"uninstall-cleanup", {"--ombrel-updater-uninstall-cleanup"}},
      {"package-guard",
       {"--ombrel-updater-package-guard", "--package-operation", "install", "--coordinator-pid",
        "7", "--ready", "/tmp/p/updater-ready.json", "--result", "/tmp/p/r.json"}},
      {"finish-launch",
       {"--ombrel-updater-finish-launch", "--app", "/opt/o/bin/ombrel", "--coordinator-pid", "9"}},
      {"interactive", {}},
  };
  return modes;
}

TEST(UpdaterCommandLineTest, EachValidModeParsesToItsMode) {
  for (const auto& [mode, args] : ValidModes()) {
    auto r = ParseUpdaterCommand(args);
    ASSERT_TRUE(r.has_value()) << mode << ": " << r.error().Message();
    EXPECT_EQ(r->Mode, mode);
  }
  const auto apply = *ParseUpdaterCommand(ValidModes().at("apply"));
  EXPECT_EQ(apply.Apply.InstallerPath, "/tmp/d/setup");
  EXPECT_EQ(apply.Apply.UpdaterPath, "");
  EXPECT_EQ(apply.ReadyPath, "/tmp/h/updater-ready.json");
  const auto guard = *ParseUpdaterCommand(ValidModes().at("package-guard"));
  EXPECT_EQ(guard.PackageAction, "install");
  EXPECT_EQ(guard.CoordinatorPID, 7);
}

// The option matrix: every option a mode refuses, with the refusal it gets.
TEST(UpdaterCommandLineTest, EveryModeRefusesTheOptionsOfOtherModes) {
  const std::string kApply = "apply mode received arguments for another updater mode";
  const std::string kInstall = "install mode received arguments for another updater mode";
  const std::string kRecover = "recovery mode received arguments for another updater mode";
  const std::string kUninstall = "uninstall-cleanup mode does not accept other updater arguments";
  const std::string kGuard = "package-guard mode received arguments for another updater mode";
  const std::string kFinish = "finish-launch mode received arguments for another updater mode";
  const std::string kPrivate = "private updater arguments require an internal mode";
  const std::string kStart = "Start Menu mode cannot be combined with an internal updater mode";
  const std::string kVersion = "version display cannot be combined with an internal updater mode";
  const std::map<std::string, Args> extra = {
      {"installer", {"--installer", "/tmp/x/setup"}},
      {"app", {"--app", "/opt/o/bin/ombrel"}},
      {"marker", {"--marker", "/home/u/.config/ombrel/update-complete.json"}},
      {"version-value", {"--version-value", "1.0.0"}},
      {"checksum", {"--checksum", kSum}},
      {"parent-pid", {"--parent-pid", "5"}},
      {"result", {"--result", "/tmp/r.json"}},
      {"session-pipe", {"--session-pipe", kPipe}},
      {"coordinator-pid", {"--coordinator-pid", "3"}},
      {"journal", {"--journal", "/var/lib/j.json"}},
      {"ready", {"--ready", "/tmp/r/updater-ready.json"}},
      {"package-operation", {"--package-operation", "install"}},
      {"version", {"--version"}},
      {"start-menu", {"--start-menu"}},
  };
  struct Case {
    std::string mode, option, message;
  };
  const Case cases[] = {
      {"apply", "result", kApply}, {"apply", "session-pipe", kApply}, {"apply", "coordinator-pid", kApply},
      {"apply", "version", kVersion}, {"apply", "start-menu", kStart},
      {"install-transaction", "result", kInstall}, {"install-transaction", "ready", kInstall},
      {"install-transaction", "version", kVersion}, {"install-transaction", "start-menu", kStart},
      {"recover-transaction", "installer", kRecover}, {"recover-transaction", "marker", kRecover},
      {"recover-transaction", "version-value", kRecover},
      {"recover-transaction", "checksum", kRecover}, {"recover-transaction", "parent-pid", kRecover},
      {"recover-transaction", "session-pipe", kRecover},
      {"recover-transaction", "coordinator-pid", kRecover},
      {"recover-transaction", "ready", kRecover}, {"recover-transaction", "version", kVersion},
      {"recover-transaction", "start-menu", kStart},
      {"uninstall-cleanup", "installer", kUninstall}, {"uninstall-cleanup", "app", kUninstall},
      {"uninstall-cleanup", "marker", kUninstall},
      {"uninstall-cleanup", "version-value", kUninstall},
      {"uninstall-cleanup", "checksum", kUninstall}, {"uninstall-cleanup", "parent-pid", kUninstall},
      {"uninstall-cleanup", "result", kUninstall},
      {"uninstall-cleanup", "session-pipe", kUninstall},
      {"uninstall-cleanup", "coordinator-pid", kUninstall},
      {"uninstall-cleanup", "journal", kUninstall}, {"uninstall-cleanup", "ready", kUninstall},
      {"uninstall-cleanup", "package-operation", kUninstall},
      {"uninstall-cleanup", "start-menu", kUninstall}, {"uninstall-cleanup", "version", kVersion},
      {"package-guard", "installer", kGuard}, {"package-guard", "app", kGuard},
      {"package-guard", "marker", kGuard}, {"package-guard", "version-value", kGuard},
      {"package-guard", "checksum", kGuard}, {"package-guard", "parent-pid", kGuard},
      {"package-guard", "session-pipe", kGuard},
      {"package-guard", "journal", kGuard}, {"package-guard", "version", kGuard},
      {"package-guard", "start-menu", kGuard},
      {"finish-launch", "installer", kFinish}, {"finish-launch", "marker", kFinish},
      {"finish-launch", "version-value", kFinish}, {"finish-launch", "checksum", kFinish},
      {"finish-launch", "parent-pid", kFinish}, {"finish-launch", "result", kFinish},
      {"finish-launch", "session-pipe", kFinish},
      {"finish-launch", "journal", kFinish}, {"finish-launch", "ready", kFinish},
      {"finish-launch", "package-operation", kFinish}, {"finish-launch", "version", kFinish},
      {"finish-launch", "start-menu", kFinish},
      {"interactive", "installer", kPrivate}, {"interactive", "app", kPrivate},
      {"interactive", "marker", kPrivate}, {"interactive", "version-value", kPrivate},
      {"interactive", "checksum", kPrivate}, {"interactive", "parent-pid", kPrivate},
      {"interactive", "result", kPrivate}, {"interactive", "session-pipe", kPrivate}, {"interactive", "coordinator-pid", kPrivate},
      {"interactive", "journal", kPrivate}, {"interactive", "ready", kPrivate},
      {"interactive", "package-operation", kPrivate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(Plus(ValidModes().at(c.mode), extra.at(c.option))), c.message)
        << c.mode << " with --" << c.option;
  }
  // Accepted and ignored, or optional.
  for (const std::string mode : {"apply", "install-transaction", "recover-transaction"}) {
    EXPECT_EQ(Parse(Plus(ValidModes().at(mode), {"--package-operation", "anything"})), "ok") << mode;
  }
  EXPECT_EQ(Parse(Plus(ValidModes().at("apply"), {"--parent-pid", "12"})), "ok");
  EXPECT_EQ(Parse({"--version", "--start-menu"}), "ok");
  // Zero and empty values are not "given".
  EXPECT_EQ(Parse(Plus(ValidModes().at("apply"), {"--coordinator-pid", "0", "--result", ""})), "ok");
}

TEST(UpdaterCommandLineTest, ModeRulesInTheirOrder) {
  const Args apply = ValidModes().at("apply");
  auto without = [](Args a, const std::string& flag) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == flag) {
        a.erase(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
      }
    }
    return a;
  };
  const std::pair<Args, std::string> cases[] = {
      {without(apply, "--journal"), "transaction journal path is required"},
      {Plus(without(apply, "--ready"), {"--ready", "rel/updater-ready.json"}),
       "updater readiness path must be absolute"},
      {without(ValidModes().at("install-transaction"), "--coordinator-pid"),
       "coordinator pid must be positive"},
      // The token is inherited on a descriptor: a command line that carries one is refused.
      {Plus(ValidModes().at("install-transaction"), {"--session-token", kToken}),
       "parse updater arguments: flag provided but not defined: -session-token"},
      {Plus(ValidModes().at("install-transaction"), {"--session-pipe", "/run/other"}),
       "elevated transaction session pipe is invalid"},
      {without(ValidModes().at("recover-transaction"), "--result"), "result path is required"},
      {Plus(ValidModes().at("package-guard"), {"--package-operation", "Install"}),
       "package operation must be install or uninstall"},
      {Plus(ValidModes().at("package-guard"), {"--coordinator-pid", "-1"}),
       "package parent pid must be positive"},
      {Plus(ValidModes().at("package-guard"), {"--ready", "r.json"}),
       "package readiness path must be absolute"},
      {Plus(ValidModes().at("package-guard"), {"--result", " "}), "package result path is required"},
      {Plus(ValidModes().at("finish-launch"), {"--app", "/opt/o/../o/bin/ombrel"}),
       "application path must be canonical"},
      {Plus(ValidModes().at("finish-launch"), {"--coordinator-pid", "4294967296"}),
       "finish-launch coordinator pid must be a valid Windows process id"},
      {Plus(ValidModes().at("finish-launch"), {"--coordinator-pid", "4294967295"}), "ok"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(Parse(args), message) << args.back();
}

TEST(UpdaterCommandLineTest, SyntaxHelpModesAndLeftovers) {
  const std::pair<Args, std::string> cases[] = {
      {{"-h"}, "ok"},
      {{"--help"}, "ok"},
      {{"-help"}, "help cannot be combined with other updater arguments"},
      {{"--h"}, "help cannot be combined with other updater arguments"},
      {{"--help=true"}, "help cannot be combined with other updater arguments"},
      {{"--start-menu", "--help"}, "help cannot be combined with other updater arguments"},
      {{"--bogus"}, "parse updater arguments: flag provided but not defined: -bogus"},
      {{"---version"}, "parse updater arguments: bad flag syntax: ---version"},
      {{"-=x"}, "parse updater arguments: bad flag syntax: -=x"},
      {{"--app"}, "parse updater arguments: flag needs an argument: -app"},
      {{"--version=maybe"},
       "parse updater arguments: invalid boolean value \"maybe\" for -version: parse error"},
      {{"--parent-pid", "12x"},
       "parse updater arguments: invalid value \"12x\" for flag -parent-pid: parse error"},
      {{"--parent-pid=9223372036854775808"},
       "parse updater arguments: invalid value \"9223372036854775808\" for flag -parent-pid: "
       "value out of range"},
      {{"--version", "extra", "words"}, "unexpected updater arguments: extra words"},
      {{"--version", "--", "--start-menu"}, "unexpected updater arguments: --start-menu"},
      {{"-", "--version"}, "unexpected updater arguments: - --version"},
      {{"--ombrel-updater-apply", "--ombrel-updater-package-guard", "--bad-later=1"},
       "parse updater arguments: flag provided but not defined: -bad-later"},
      {{"--ombrel-updater-apply", "--ombrel-updater-package-guard"},
       "updater modes cannot be combined"},
      {{"--ombrel-updater-apply=false", "--app", "/opt/o/bin/ombrel"},
       "private updater arguments require an internal mode"},
      {{"--ombrel-updater-finish-launch=true", "--app", "/opt/o/bin/ombrel", "--coordinator-pid", "9"},
       "finish-launch mode flag must appear exactly once without a value"},
      {Plus(ValidModes().at("finish-launch"), {"--ombrel-updater-finish-launch"}),
       "finish-launch mode flag must appear exactly once without a value"},
      // The single-dash form is not held to the strict rule.
      {{"-ombrel-updater-finish-launch=1", "--app", "/opt/o/bin/ombrel", "--coordinator-pid", "9"},
       "ok"},
      // A value option takes the next argument, whatever it looks like.
      {{"-version=1", "-start-menu=F"}, "ok"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(Parse(args), message) << ::testing::PrintToString(args);
  }
  const auto help = *ParseUpdaterCommand({"--help"});
  EXPECT_TRUE(help.ShowHelp);
  EXPECT_EQ(help.Mode, "interactive");
  auto failed = ParseUpdaterCommand({"--app", "-h"});
  EXPECT_EQ(failed.error().Message(), "private updater arguments require an internal mode");
}

TEST(UpdaterCommandLineTest, NumbersTakeGoStyleBasesAndUnderscores) {
  const std::pair<std::string, int64_t> good[] = {
      {"0x1F", 31}, {"0o17", 15}, {"017", 15}, {"0b101", 5}, {"1_000", 1000}, {"0x_ff", 255},
      {"-9223372036854775808", INT64_MIN}, {"+7", 7}, {"0", 0}};
  for (const auto& [text, value] : good) {
    auto r = ParseUpdaterCommand({"--ombrel-updater-package-guard", "--package-operation", "install",
                                  "--ready", "/r/updater-ready.json", "--result", "/r/r.json",
                                  "--coordinator-pid", text});
    if (value >= 1) {
      ASSERT_TRUE(r.has_value()) << text << ": " << r.error().Message();
      EXPECT_EQ(r->CoordinatorPID, value) << text;
    } else {
      EXPECT_EQ(r.error().Message(), "package parent pid must be positive") << text;
    }
  }
  for (const std::string bad : {"08", "1__0", "_1", "1_", "0x", "", "--1", "1.0", "0b2"}) {
    EXPECT_EQ(Parse({"--parent-pid", bad}),
              "parse updater arguments: invalid value " + std::string("\"") + bad +
                  "\" for flag -parent-pid: parse error")
        << bad;
  }
}

TEST(UpdaterCommandLineTest, RequestRulesInWindowsPaths) {
  const PathRules& win = WindowsPathRules();
  ApplyRequest base{"C:\\Users\\u\\AppData\\Local\\Temp\\ombrel-updater-download-1\\Setup.EXE",
                    "C:\\Program Files\\Ombrel\\Ombrel.exe",
                    "",
                    "C:\\Users\\u\\AppData\\Roaming\\ombrel\\update-complete.json",
                    "v0.46.25",
                    " " + std::string(64, 'A') + " ",
                    0};
  EXPECT_FALSE(base.Validate(win)) << base.Validate(win).Message();
  auto with = [&](auto change) {
    ApplyRequest r = base;
    change(r);
    const base::Error e = r.Validate(win);
    return e ? e.Message() : std::string("ok");
  };
  EXPECT_EQ(with([](ApplyRequest& r) { r.InstallerPath = ""; }), "installer path is required");
  EXPECT_EQ(with([](ApplyRequest& r) { r.InstallerPath = "setup.exe"; }), "installer path must be absolute");
  EXPECT_EQ(with([](ApplyRequest& r) { r.InstallerPath = "C:\\d\\setup.exe.bak"; }),
            "installer must be an .exe file");
  EXPECT_EQ(with([](ApplyRequest& r) { r.AppPath = "C:\\ombrel.exe"; }),
            "application directory cannot be a filesystem root");
  EXPECT_EQ(with([](ApplyRequest& r) { r.AppPath = "C:\\Ombrel\\app.exe"; }),
            "application executable must be named ombrel.exe");
  EXPECT_EQ(with([](ApplyRequest& r) { r.InstallerPath = "c:/program files/ombrel/./OMBREL.exe"; }),
            "installer and application paths must differ");
  EXPECT_EQ(with([](ApplyRequest& r) { r.UpdaterPath = "C:\\U\\updater.exe"; }),
            "installed updater must be named OmbrelUpdater.exe");
  EXPECT_EQ(with([](ApplyRequest& r) { r.UpdaterPath = "C:\\U\\ombrelupdater.EXE"; }), "ok");
  EXPECT_EQ(with([](ApplyRequest& r) { r.MarkerPath = "C:\\U\\marker.json"; }),
            "completion marker must be named update-complete.json");
  EXPECT_EQ(with([](ApplyRequest& r) { r.Version = "0.46.x"; }),
            "validate version: invalid semantic version \"0.46.x\"");
  EXPECT_EQ(with([](ApplyRequest& r) { r.Version = "1.0.0-01"; }),
            "validate version: version segment starts with 0");
  EXPECT_EQ(with([](ApplyRequest& r) { r.Version = " "; }), "validate version: version is empty");
  EXPECT_EQ(with([](ApplyRequest& r) { r.Version = "007.1"; }), "ok");
  EXPECT_EQ(with([](ApplyRequest& r) { r.Checksum = "abc"; }),
            "checksum must contain 64 hexadecimal characters");
  EXPECT_EQ(with([](ApplyRequest& r) { r.Checksum = std::string(63, 'a') + "g"; }),
            "checksum must contain 64 hexadecimal characters: encoding/hex: invalid byte: U+0067 'g'");
  EXPECT_EQ(with([](ApplyRequest& r) { r.ParentPID = -1; }), "parent pid cannot be negative");
}

TEST(UpdaterCommandLineTest, HostRequestsCompareExactlyAndTakeAnyInstallerName) {
  ApplyRequest r{"/tmp/ombrel-updater-download-1/ombrel-installer", "/opt/o/bin/ombrel", "",
                 "/home/u/.config/ombrel/update-complete.json", "0.46.25", kSum, 0};
  EXPECT_FALSE(r.Validate());
  r.AppPath = "/opt/o/bin/Ombrel";
  EXPECT_EQ(r.Validate().Message(), "application executable must be named ombrel");
  r.AppPath = "/ombrel";
  EXPECT_EQ(r.Validate().Message(), "application directory cannot be a filesystem root");
  r.AppPath = "/opt/o/bin/ombrel";
  r.InstallerPath = "/opt/o/bin//ombrel";
  EXPECT_EQ(r.Validate().Message(), "installer and application paths must differ");
  r.InstallerPath = "/opt/o/BIN/ombrel";
  EXPECT_FALSE(r.Validate());
}

TEST(UpdaterCommandLineTest, WorkerArgumentListsRoundTrip) {
  ApplyRequest r{"/tmp/ombrel-updater-download-1/setup", "/opt/o/bin/ombrel", "/opt/o/bin/ombrel-updater",
                 "/home/u/.config/ombrel/update-complete.json", "0.46.25",
                 std::string(64, 'C'), 0};
  const std::vector<std::string> recovery =
      r.CommandArgs(kModeRecoverTransaction, "/tmp/h/elevated-result-1.json", "/var/j.json", "");
  EXPECT_EQ(recovery,
            (std::vector<std::string>{"--ombrel-updater-recover-transaction", "--installer",
                                      r.InstallerPath, "--app", r.AppPath, "--marker", r.MarkerPath,
                                      "--version-value", "0.46.25", "--checksum",
                                      std::string(64, 'c'), "--result",
                                      "/tmp/h/elevated-result-1.json", "--journal", "/var/j.json"}));
  EXPECT_EQ(r.CommandArgs("anything", "", "", "/r/updater-ready.json").front(), "--ombrel-updater-apply");
  r.ParentPID = 31;
  const auto apply = r.CommandArgs(kModeApply, "", "/var/j.json", "/r/updater-ready.json");
  auto parsed = ParseUpdaterCommand(apply);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  ApplyRequest expected = r;
  expected.UpdaterPath = "";
  expected.Checksum = std::string(64, 'c');
  EXPECT_EQ(parsed->Apply, expected);

  const auto session = r.SessionCommandArgs(kPipe, 77, "/var/j.json");
  auto worker = ParseUpdaterCommand(session);
  ASSERT_TRUE(worker.has_value()) << worker.error().Message();
  EXPECT_EQ(worker->Mode, "install-transaction");
  EXPECT_EQ(worker->CoordinatorPID, 77);
  EXPECT_EQ(worker->SessionPipe, kPipe);
  EXPECT_EQ(worker->JournalPath, "/var/j.json");
  EXPECT_EQ(worker->Apply.ParentPID, 31);
}

}  // namespace
}  // namespace ombrel::update
