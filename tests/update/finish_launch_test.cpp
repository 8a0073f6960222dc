// The finish launch: the application's private arguments, the hello and its acknowledgement
// between the broker and the application's client, the identity checks, the start as the
// desktop user, the application check, and the built program refusing a bad hand-shake before
// anything else runs.
#include "update/roles/guard/finish_launch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "as_user.h"
#include "signed_installation.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "testing/test_support.h"
#include "update/application/app_shutdown.h"
#include "update/application/finish_launch_client.h"
#include "update/application/user_start.h"
#include "update/roles/channel/finish_launch_protocol.h"
#include "update/roles/channel/secure_pipe.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using base::Error;
using namespace std::chrono_literals;

const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::vector<std::string> Args(std::string pipe, std::string token, std::string pid) {
  return {"--ombrel-finish-launch", "--ombrel-finish-launch-pipe", std::move(pipe), "--ombrel-finish-launch-token",
          std::move(token), "--ombrel-finish-launch-server-pid", std::move(pid)};
}

TEST(FinishLaunchArguments, OwnArgumentsPassAndTheUpdatersSevenAreCheckedExactly) {
  const std::vector<std::string> own{"--headless", "ombrel://auth/callback?code=x"};
  EXPECT_EQ(CompleteFinishLaunchHandshake(base::Context::Background(), own).value(), own);
  std::string upper = kToken;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string pipe = finishLaunchPipeName(kToken);
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"a flag alone", {"--ombrel-finish-launch"}, "private finish launch arguments are malformed"},
      {"an eighth argument", [&] { auto a = Args(pipe, kToken, "7"); a.push_back("x"); return a; }(),
       "private finish launch arguments are malformed"},
      {"short token", Args(pipe, "abc", "7"), "private finish launch token is invalid"},
      {"other pipe", Args("\\\\.\\pipe\\other", kToken, "7"), "private finish launch pipe is invalid"},
      // A valid token in capitals, next to the pipe of the lower-case token.
      {"upper-case token", Args(pipe, upper, "7"), "private finish launch pipe is invalid"},
      {"zero pid", Args(pipe, kToken, "0"), "private finish launch server pid is invalid"},
      {"pid beyond 32 bits", Args(pipe, kToken, "4294967296"), "private finish launch server pid is invalid"},
      {"pid with a leading zero", Args(pipe, kToken, "0964"), "private finish launch server pid is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = CompleteFinishLaunchHandshake(base::Context::Background(), c.args, 100ms, 100ms);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().Message(), c.error);
  }
  EXPECT_EQ(finishLaunchApplicationArgs(pipe, kToken, 4242).value(), Args(pipe, kToken, "4242"));
  const std::string hello = finishLaunchHello(kToken).value();
  ASSERT_EQ(hello.size(), 33u);
  EXPECT_EQ(hello[0], 0x01);
  EXPECT_EQ(static_cast<unsigned char>(hello[11]), 0xaau);
}

// The broker's end of a real pipe, and the raw client that connected to it.
// Each with a token of its own: tests run side by side, and a pipe name exists once.
struct Pipe {
  Pipe() {
    server = createSecureLocalNamedPipe(finishLaunchPipeName(token), finishLaunchPipeKey(token)).value();
    accepted = std::async(std::launch::async, [this] {
      return connectSecureLocalNamedPipe(base::Context::Background(), &server, 5s);
    });
  }
  SecurePipeClient Connect() {
    auto c = openSecureLocalNamedPipe(base::Context::Background(), finishLaunchPipeName(token),
                                      finishLaunchPipeKey(token), 5s);
    EXPECT_TRUE(c) << c.error().Message();
    EXPECT_TRUE(accepted.get());
    return std::move(*c);
  }
  Error Broker(std::chrono::nanoseconds limit = 5s) {
    return runBoundedFinishLaunchExchange(base::Context::Background(), server.connection.get(), limit, [&] {
      return finishLaunchBrokerExchange(server.connection.get(), token, [] { return Error(); });
    });
  }
  std::string token = newFinishLaunchToken().value();
  SecurePipeServer server;
  std::future<base::Result<uint32_t>> accepted;
};

TEST(FinishLaunchHandshake, TheApplicationsHelloIsAcknowledgedAndItKeepsNoArguments) {
  Pipe pipe;
  auto app = std::async(std::launch::async, [&] {
    return CompleteFinishLaunchHandshake(base::Context::Background(),
                                           Args(finishLaunchPipeName(pipe.token), pipe.token, std::to_string(getpid())));
  });
  ASSERT_TRUE(pipe.accepted.get());
  EXPECT_FALSE(pipe.Broker());
  auto kept = app.get();
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_TRUE(kept->empty());
}

TEST(FinishLaunchHandshake, OneChangedByteOfTheHelloIsRejectedAndNothingIsAcknowledged) {
  for (size_t at : {size_t(0), size_t(1), size_t(17), size_t(32)}) {
    SCOPED_TRACE(at);
    Pipe pipe;
    SecurePipeClient client = pipe.Connect();
    std::string hello = finishLaunchHello(pipe.token).value();
    hello[at] = static_cast<char>(hello[at] ^ 0x01);
    ASSERT_TRUE(writeAll(client.connection.get(), hello.data(), hello.size()));
    EXPECT_EQ(pipe.Broker().Message(), "private finish launch handshake was rejected");
    pipe.server.Close();
    char ack = 0;
    EXPECT_FALSE(readFull(client.connection.get(), &ack, 1));
  }
}

TEST(FinishLaunchHandshake, AClientThatClosesEarlyOrStallsEndsTheExchange) {
  {
    Pipe pipe;
    SecurePipeClient client = pipe.Connect();
    ASSERT_TRUE(writeAll(client.connection.get(), "\x01\x02", 2));
    client.connection.Reset();
    EXPECT_EQ(pipe.Broker().Message(), "read finish launch handshake");
  }
  Pipe pipe;
  SecurePipeClient client = pipe.Connect();
  ASSERT_TRUE(writeAll(client.connection.get(), "\x01\x02", 2));
  EXPECT_EQ(pipe.Broker(200ms).Message(), "finish launch handshake timed out");
}

TEST(FinishLaunchIdentity, TheStartedProcessMustBeTheApplicationOfTheDesktopUserAndSession) {
  const finishLaunchIdentity good{"/opt/o/bin/ombrel", 1000, 7, false, true};
  const finishLaunchAuthority desktop{1000, 7};
  EXPECT_FALSE(validateFinishLaunchProcessIdentity(good, "/opt/o/bin/ombrel", desktop));
  const struct {
    finishLaunchIdentity id;
    const char* error;
  } cases[] = {
      {{"/opt/o/bin/other", 1000, 7, false, true}, "finish launch process path does not match"},
      {{"/opt/o/bin/ombrel", 1001, 7, false, true}, "finish launch process user does not match"},
      {{"/opt/o/bin/ombrel", 1000, 8, false, true}, "finish launch process session does not match"},
      {{"/opt/o/bin/ombrel", 1000, 7, true, true}, "finish launch process must not be elevated"},
      {{"/opt/o/bin/ombrel", 1000, 7, false, false}, "finish launch process is no longer running"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validateFinishLaunchProcessIdentity(c.id, "/opt/o/bin/ombrel", desktop).Message(), c.error);
  }
  // Started by the user's service manager, the process has that manager's session, not ours.
  EXPECT_FALSE(validateFinishLaunchProcessIdentity(cases[2].id, "/opt/o/bin/ombrel", {1000, std::nullopt}));
}

// The double fork: the program runs as the desktop user, leads a session of its own, is no child
// of the broker, and comes back in the desktop session its copy ran in (display, authority, bus,
// runtime folder, locale: not the broker's cleaned environment), with its streams on the null
// device whatever the broker's are, and without the restart's own variables.
TEST(FinishLaunchDesktopStart, TheProgramRunsAsTheUserInTheDesktopSessionItsCopyRanIn) {
  testing::TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  const fs::path out = tmp / "seen";
  // The streams are read before the report's own redirection.
  const std::string script = "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                             "{ echo \"$(id -u) $(id -g) $PPID $$ $(cut -d' ' -f6 /proc/$$/stat)\"; "
                             "echo \"$fds\"; tr '\\0' '\\n' < /proc/$$/environ; } > " +
                             out.string() + ".part && mv " + out.string() + ".part " + out.string();
  const std::vector<std::string> desktop = {
      "DISPLAY=:41", "XAUTHORITY=/home/desk/.Xauthority", "WAYLAND_DISPLAY=wayland-1",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/41001/bus", "XDG_RUNTIME_DIR=" + tmp.path().string(),
      "LANG=fr_FR.UTF-8", "LC_MESSAGES=de_DE.UTF-8", "OMBREL_UPDATE_HEALTH_TOKEN=stale"};
  auto authority = launchAsDesktopUser(testing_support::kUserUid, 4242, "/bin/sh", {"-c", script}, desktop);
  ASSERT_TRUE(authority) << authority.error().Message();
  EXPECT_EQ(authority->uid, testing_support::kUserUid);
  EXPECT_EQ(authority->session, 4242u);
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
  const std::string text = testing::ReadFile(out);
  std::istringstream seen(text);
  long uid = -1, gid = -1, ppid = -1, pid = -1, sid = -2;
  seen >> uid >> gid >> ppid >> pid >> sid;
  EXPECT_EQ(uid, long(testing_support::kUserUid));
  EXPECT_EQ(gid, long(testing_support::kUserUid));
  EXPECT_NE(ppid, long(getpid()));
  EXPECT_NE(sid, long(getsid(0)));
  EXPECT_NE(text.find("\n/dev/null\n/dev/null\n/dev/null\n"), std::string::npos) << text;
  for (const std::string& entry : desktop) {
    if (entry.starts_with("OMBREL_")) {
      EXPECT_EQ(text.find("\n" + entry + "\n"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("\n" + entry + "\n"), std::string::npos) << entry << " in " << text;
    }
  }
  EXPECT_NE(text.find("\nPATH="), std::string::npos) << text;
  EXPECT_NE(text.find("\nHOME="), std::string::npos) << text;
}

// The installer hands the desktop copy's environment to the finish launch in a sealed memory
// file; the broker reads only that, not whatever else holds the descriptor number.
TEST(FinishLaunchDesktopStart, TheDesktopEnvironmentIsHandedOverOnlyInTheInstallersSealedFile) {
  auto handed = desktopEnvironmentHandOff({"DISPLAY=:41", "no equals sign", "EMPTY=", "LANG=C.UTF-8"});
  ASSERT_TRUE(handed) << handed.error().Message();
  EXPECT_EQ(readDesktopEnvironmentHandOff(handed->get()), (std::vector<std::string>{"DISPLAY=:41", "EMPTY=", "LANG=C.UTF-8"}));
  EXPECT_EQ(::write(handed->get(), "X=1", 3), -1) << "sealed against writes";
  testing::TempDir tmp;
  testing::WriteFile(tmp / "env", std::string("DISPLAY=:9\0", 11));
  const platform::UniqueFd file(::open((tmp / "env").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(readDesktopEnvironmentHandOff(file.get()), std::nullopt);
  EXPECT_EQ(readDesktopEnvironmentHandOff(9999), std::nullopt);
}

TEST(FinishLaunchApplication, OnlyTheRegisteredSignedApplicationOfTheInstallersVersionIsLaunched) {
  testing_support::SignedInstallation at;
  const StandaloneEnv& env = at.env;
  const std::string& app = at.app;
  const std::string version = signedOmbrelFileVersion(app).value();

  auto ok = validateFinishLaunchApplication(app, version, env);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->first, app);
  EXPECT_EQ(validateFinishLaunchApplication(app, "9.9.9", env).error().Message(),
            "finish launch application version does not match the installer");
  EXPECT_EQ(validateFinishLaunchApplication((at.tmp / "prefix" / "bin" / "other").string(), version, env).error().Message(),
            "finish launch application does not match the registered Ombrel application");
  testing::WriteFile(app + ".sig", "not a signature");
  EXPECT_TRUE(validateFinishLaunchApplication(app, version, env)
                  .error()
                  .Message()
                  .starts_with("reject untrusted finish launch application: "));
}

// The built application, given the seven arguments of a broker this test plays: its hello is
// the token's, and an answer other than the acknowledgement ends it with status 1 before the
// UI; so does a token one character short.
TEST(FinishLaunchProgram, TheApplicationExitsBeforeItsUIOnABadHandshake) {
  const std::string program = (fs::path(OMBREL_UPDATER_PROGRAM).parent_path() / "ombrel").string();
  testing::TempDir home;
  const auto run = [&](std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.argv = {program};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env.set = {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "config").string()}};
    spec.stdin_mode = platform::StdioMode::kNull;
    spec.stdout_mode = spec.stderr_mode = platform::StdioMode::kPipe;
    return platform::Run(base::Context::Background(), spec, 20s);
  };
  auto shortToken = run(Args(finishLaunchPipeName(kToken), kToken.substr(1), "7"));
  ASSERT_TRUE(shortToken);
  EXPECT_EQ(shortToken->status.exit_code, 1);
  EXPECT_EQ(shortToken->captured_stderr.data, "Error: private finish launch token is invalid\n");

  Pipe pipe;
  auto app = std::async(std::launch::async, [&] {
    return run(Args(finishLaunchPipeName(pipe.token), pipe.token, std::to_string(getpid())));
  });
  ASSERT_TRUE(pipe.accepted.get());
  std::string hello(33, '\0');
  ASSERT_TRUE(readFull(pipe.server.connection.get(), hello.data(), hello.size()));
  EXPECT_FALSE(validateFinishLaunchHello(hello, pipe.token));
  ASSERT_TRUE(writeAll(pipe.server.connection.get(), "\x02", 1));
  auto ended = app.get();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status.exit_code, 1);
  EXPECT_EQ(ended->captured_stderr.data, "Error: private finish launch acknowledgement was rejected\n");
}

}  // namespace
}  // namespace ombrel::update

namespace ombrel::update {
namespace {

// A desktop copy may carry an environment far past a page or two (long values, newlines in
// them): it is still found as a running copy, with that whole environment, and the hand-off to
// the finish launch carries it unchanged.
TEST(FinishLaunchDesktopStart, ALargeEnvironmentWithNewlinesIsFoundAndHandedOverWhole) {
  testing::TempDir tmp;
  const fs::path app = tmp / "ombrel";
  fs::copy_file("/bin/sleep", app);
  const std::vector<std::string> env = {"DISPLAY=:41", "MULTI=line one\nDISPLAY=:99\nline three",
                                        "BIG=" + std::string(120000, 'x'), "BIG2=" + std::string(120000, 'y'),
                                        "BIG3=" + std::string(120000, 'z')};
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const char* argv[] = {app.c_str(), "30", nullptr};
    execve(app.c_str(), const_cast<char**>(argv), envp.data());
    _exit(127);
  }
  std::vector<ApplicationCopy> found;
  for (int i = 0; i < 100 && found.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    found = runningApplicationCopies(app.string());
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(found.size(), 1u) << "the copy is not found";
  EXPECT_EQ(found[0].environment, env);
  auto handed = desktopEnvironmentHandOff(found[0].environment);
  ASSERT_TRUE(handed) << handed.error().Message();
  EXPECT_EQ(readDesktopEnvironmentHandOff(handed->get()), env);
}

}  // namespace
}  // namespace ombrel::update
