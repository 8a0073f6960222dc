// The desktop's window detector: the foreground window under the test display, and processes
// named by their executables (Wine's Windows programs by their ".exe").
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "app/shell/gamedetection/window_detector.h"
#include "platform/desktop/processes.h"
#include "testing/test_support.h"
// Last: X11 defines None, Status and Success as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ombrel::app {
namespace {

TEST(ProcessExecutableTest, NamesComeFromTheExecutableOrWinesProgram) {
  using namespace std::string_literals;
  struct Case {
    const char* exe;
    std::string cmdline;
    const char* comm;
    const char* name;
    const char* path;
  } cases[] = {
      {"/usr/bin/firefox-esr", std::string("firefox-esr\0-P\0", 15), "firefox-esr", "firefox-esr",
       "/usr/bin/firefox-esr"},
      {"/usr/bin/wine64-preloader", std::string("C:\\Games\\Elite\\EliteDangerous64.exe\0", 36),
       "EliteDangerous6", "EliteDangerous64.exe", "C:\\Games\\Elite\\EliteDangerous64.exe"},
      {"/opt/a-very-long-program-name (deleted)", "", "a-very-long-pro",
       "a-very-long-program-name", "/opt/a-very-long-program-name"},
      {"", std::string("/usr/lib/other-user-daemon\0", 27), "other-user-daem",
       "other-user-daemon", ""},
      {"", "", "kworker/0:1", "kworker/0:1", ""},
      // A program that only calls itself a Windows game ("exec -a") is what it runs.
      {"/usr/bin/sleep", "C:\\Games\\X\\Game.exe\0" "999\0"s, "sleep", "sleep", "/usr/bin/sleep"},
      {"/opt/proton/files/bin/wine-preloader (deleted)", "Z:\\g\\Rover.exe\0"s, "Rover.exe", "Rover.exe",
       "Z:\\g\\Rover.exe"},
      // Its loader unreadable: the name it gives, no path.
      {"", "C:\\Games\\X\\Game.exe\0"s, "Game.exe", "Game.exe", ""},
  };
  for (const auto& c : cases) {
    auto e = platform::ExecutableOf(c.exe, c.cmdline, c.comm);
    EXPECT_EQ(e.name, c.name) << c.exe;
    EXPECT_EQ(e.path, c.path) << c.exe;
  }
}

// The monitor's lean listing reads only the exe link and the command line (the name file for
// kernel threads): on a tree holding each kind of process it names every one as the full
// listing does, and leaves out a folder whose process has ended.
TEST(ProcessExecutableTest, TheLeanListingNamesEveryProcessAsTheFullOne) {
  namespace fs = std::filesystem;
  ombrel::testing::TempDir proc;
  auto process = [&](int pid, const char* exe, const std::string& cmdline, const char* comm) {
    const fs::path dir = proc / std::to_string(pid);
    fs::create_directories(dir);
    ombrel::testing::WriteFile(dir / "stat", std::to_string(pid) + " (" + comm + ") S 1 0 0 0 0 0 0 0 0 0 7 3\n");
    ombrel::testing::WriteFile(dir / "comm", std::string(comm) + "\n");
    if (!cmdline.empty()) ombrel::testing::WriteFile(dir / "cmdline", cmdline);
    if (*exe) fs::create_symlink(exe, dir / "exe");
  };
  process(10, "/usr/bin/firefox-esr", std::string("firefox-esr\0-P\0", 15), "firefox-esr");
  process(11, "/usr/bin/wine64-preloader", std::string("C:\\Games\\Elite.exe\0", 20), "Elite.exe");
  process(12, "/opt/long-name (deleted)", "", "long-name");
  process(13, "", std::string("/usr/lib/other-user-daemon\0", 27), "other-user-daem");
  process(14, "", "", "kworker/0:1");
  // A command line past the bound in a copied tree is refused: the link names the program.
  process(16, "/usr/bin/java", "C:\\x.exe" + std::string(9000, 'a'), "java");
  fs::create_directories(proc / "15");  // ended while it was listed
  fs::create_directories(proc / "self");
  fs::create_directories(proc / "99999999999999999999");  // too long for a process number

  auto full = platform::ListProcesses(proc.path().string());
  auto lean = platform::ListProcessExecutables(proc.path().string());
  ASSERT_TRUE(full);
  ASSERT_TRUE(lean);
  std::map<int64_t, std::pair<std::string, std::string>> want, got;
  for (const auto& e : *full) want[e.pid] = {e.name, e.path};
  for (const auto& e : *lean) got[e.pid] = {e.name, e.path};
  EXPECT_EQ(want.size(), 6u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got[16].first, "java");
  EXPECT_EQ(got[11].first, "Elite.exe");
  EXPECT_EQ(got[14].first, "kworker/0:1");
}

// A process tree of the test's own: each process with its program, command line, environment
// and login session as /proc shows them.
struct FakeProcTree {
  ombrel::testing::TempDir root;
  void Add(int pid, const char* exe, const std::optional<std::string>& environ, const char* session = nullptr) {
    const std::filesystem::path dir = root / std::to_string(pid);
    std::filesystem::create_directories(dir);
    ombrel::testing::WriteFile(dir / "cmdline", std::string(exe) + '\0');
    std::filesystem::create_symlink(exe, dir / "exe");
    if (environ) ombrel::testing::WriteFile(dir / "environ", *environ);
    if (session) ombrel::testing::WriteFile(dir / "sessionid", session);
  }
  std::set<std::string> Names(const platform::ProcessScope& scope) const {
    auto listed = platform::ListProcessExecutables(root.path().string(), &scope);
    EXPECT_TRUE(listed);
    std::set<std::string> out;
    if (listed) {
      for (const auto& e : *listed) out.insert(e.name);
    }
    return out;
  }
};

// Scoped, the listing keeps this user's processes whose environment names the same runtime
// folder (as the program works it out, TMPDIR included) or the same configuration folder, and
// leaves out the rest.
TEST(ProcessExecutableTest, TheScopedListingKeepsThisUsersSessionOnly) {
  namespace fs = std::filesystem;
  FakeProcTree tree;
  const auto& proc = tree.root;
  auto process = [&](int pid, const char* exe, const std::optional<std::string>& environ) { tree.Add(pid, exe, environ); };
  using namespace std::string_literals;
  process(10, "/usr/bin/same", "HOME=/h\0XDG_RUNTIME_DIR=/run/user/7/\0"s);
  process(11, "/usr/bin/other-session", "XDG_RUNTIME_DIR=/run/user/7/x\0"s);
  process(12, "/usr/bin/no-environ", std::nullopt);
  // The first of a name holds, as getenv reads it; a long entry before it is passed over.
  process(13, "/usr/bin/first-holds", "A="s + std::string(10000, 'a') + "\0XDG_RUNTIME_DIR=/run/user/7\0XDG_RUNTIME_DIR=/x\0"s);
  process(14, "/usr/bin/relative", "XDG_RUNTIME_DIR=run\0TMPDIR=/t\0"s);
  process(15, "/usr/bin/temp-only", "TMPDIR=/t\0"s);
  process(17, "/usr/bin/same-config", "XDG_CONFIG_HOME=/h/.config/\0XDG_RUNTIME_DIR=/run/user/8\0"s);
  fs::create_directories(proc / "16");  // a kernel thread: no link, no command line
  ombrel::testing::WriteFile(proc / "16" / "environ", "");
  ombrel::testing::WriteFile(proc / "16" / "comm", "kworker/0:1\n");

  auto names = [&](const platform::ProcessScope& scope) { return tree.Names(scope); };
  const uid_t self = ::geteuid();
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](std::string_view n) -> std::optional<std::string> {
      auto it = vars.find(std::string(n));
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
  };
  EXPECT_EQ(names(platform::ScopeOf(self, env({{"XDG_RUNTIME_DIR", "/run/user/7"}}))),
            (std::set<std::string>{"same", "first-holds"}));
  // Without a usable runtime variable the temporary folder decides.
  EXPECT_EQ(names(platform::ScopeOf(self, env({{"TMPDIR", "/t"}}))), (std::set<std::string>{"relative", "temp-only"}));
  // Another runtime folder, the same configuration folder: the user's files are shared.
  EXPECT_EQ(names(platform::ScopeOf(self, env({{"XDG_RUNTIME_DIR", "/run/user/9"}, {"HOME", "/h"}}))),
            (std::set<std::string>{"same", "same-config"}));
  // Another user's processes, whatever their environment says.
  EXPECT_TRUE(names(platform::ScopeOf(self + 1, env({{"XDG_RUNTIME_DIR", "/run/user/7"}}))).empty());
  auto all = platform::ListProcessExecutables(proc.path().string());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 8u);
}

// A sandboxed launcher names folders of its own (another runtime folder and home) for the
// games it starts: they are still the player's when they run as this user in this login
// session. Another session's, or a process without one, counts by its folders alone; another
// user's never counts.
TEST(ProcessExecutableTest, ThePlayersGamesAreThoseOfThisUserAndLoginSession) {
  FakeProcTree tree;
  const auto& proc = tree.root;
  auto process = [&](int pid, const char* exe, const std::string& environ, const char* session) {
    tree.Add(pid, exe, environ, session);
  };
  using namespace std::string_literals;
  const std::string sandboxed = "HOME=/h/.var/app/launcher\0XDG_RUNTIME_DIR=/run/user/7/app/launcher\0"s;
  process(10, "/games/sandboxed-game", sandboxed, "3");
  process(11, "/games/other-session-game", sandboxed, "4");
  process(12, "/games/no-session-game", sandboxed, "4294967295");
  process(13, "/games/own-folders-game", "HOME=/h\0XDG_RUNTIME_DIR=/run/user/7\0"s, "4");
  std::filesystem::create_directories(proc / "self");
  ombrel::testing::WriteFile(proc / "self" / "sessionid", "3");
  auto names = [&](const platform::ProcessScope& scope) { return tree.Names(scope); };
  const auto env = [](std::string_view n) -> std::optional<std::string> {
    if (n == "HOME") return "/h";
    if (n == "XDG_RUNTIME_DIR") return "/run/user/7";
    return std::nullopt;
  };
  platform::ProcessScope player = platform::ScopeOf(::geteuid(), env);
  const int procDir = ::open(proc.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  player.session = platform::ProcessSession(procDir, "self");
  ::close(procDir);
  ASSERT_EQ(player.session, 3u);
  EXPECT_EQ(names(player), (std::set<std::string>{"sandboxed-game", "own-folders-game"}));
  // Without a session of its own (a system that keeps none), the folders alone decide.
  EXPECT_EQ(names(platform::ScopeOf(::geteuid(), env)), (std::set<std::string>{"own-folders-game"}));
  player.uid = ::geteuid() + 1;
  EXPECT_TRUE(names(player).empty());
}

// Between polls the scoped listing keeps each process's verdict, and judges a process again
// when its number is reused (a new folder) or it runs another program (an exec).
TEST(ProcessExecutableTest, TheListingJudgesAgainAProcessThatIsNoLongerTheOneItSaw) {
  namespace fs = std::filesystem;
  using namespace std::string_literals;
  ombrel::testing::TempDir proc;
  auto process = [&](int pid, const char* exe, const std::string& cmdline, const std::string& environ) {
    const fs::path dir = proc / std::to_string(pid);
    fs::remove_all(dir);
    fs::create_directories(dir);
    ombrel::testing::WriteFile(dir / "cmdline", cmdline);
    fs::create_symlink(exe, dir / "exe");
    ombrel::testing::WriteFile(dir / "environ", environ);
  };
  const std::string mine = "XDG_RUNTIME_DIR=/run/user/7\0"s, theirs = "XDG_RUNTIME_DIR=/run/user/8\0"s;
  process(10, "/usr/bin/game", "game\0"s, mine);
  process(11, "/usr/bin/other", "other\0"s, theirs);
  process(12, "/usr/bin/launcher", "launcher\0"s, theirs);
  process(13, "/usr/bin/wine-preloader", "C:\\a.exe\0"s, theirs);
  const auto scope = platform::ScopeOf(::geteuid(), [](std::string_view n) -> std::optional<std::string> {
    if (n == "XDG_RUNTIME_DIR") return "/run/user/7";
    return std::nullopt;
  });
  platform::ProcessScopeCache cache;
  auto pids = [&](platform::ProcessScopeCache* c) {
    auto listed = platform::ListProcessExecutables(proc.path().string(), &scope, c);
    EXPECT_TRUE(listed);
    std::set<int64_t> out;
    for (const auto& e : *listed) out.insert(e.pid);
    return out;
  };
  EXPECT_EQ(pids(&cache), (std::set<int64_t>{10}));
  // The number reused by another session's process; another program in this session's
  // environment (an exec); an environment rewritten in place under the same program, which a
  // running process's does not do, so its verdict stands.
  process(10, "/usr/bin/game", "game\0"s, theirs);
  fs::remove(proc / "12" / "exe");
  fs::create_symlink("/usr/bin/game", proc / "12" / "exe");
  ombrel::testing::WriteFile(proc / "12" / "environ", mine);
  ombrel::testing::WriteFile(proc / "13" / "environ", mine);
  EXPECT_EQ(pids(&cache), (std::set<int64_t>{12}));
  fs::remove_all(proc / "12");
  EXPECT_EQ(pids(&cache), std::set<int64_t>{});
  EXPECT_EQ(cache.entries.size(), 3u);  // an ended process is forgotten
  EXPECT_EQ(pids(nullptr), (std::set<int64_t>{13}));  // uncached, every environment is read
}

TEST(WindowDetectorTest, ListsThisProcessWithItsPath) {
  DesktopWindowDetector detector;
  auto procs = detector.ListProcesses();
  ASSERT_TRUE(procs);
  bool found = false;
  for (const auto& p : *procs) found = found || (p.PID == getpid() && p.Name == "app_tests");
  EXPECT_TRUE(found);
}

// A process caught in its exec shows its new program and command line before its environment:
// it is judged again at the next poll, not left out for as long as it runs.
TEST(ProcessExecutableTest, AProcessSeenMidExecIsJudgedAgainOnceItsEnvironmentShows) {
  using namespace std::string_literals;
  FakeProcTree tree;
  tree.Add(20, "/usr/bin/game", ""s);
  const auto scope = platform::ScopeOf(::geteuid(), [](std::string_view n) -> std::optional<std::string> {
    if (n == "XDG_RUNTIME_DIR") return "/run/user/7";
    return std::nullopt;
  });
  platform::ProcessScopeCache cache;
  auto names = [&] {
    auto listed = platform::ListProcessExecutables(tree.root.path().string(), &scope, &cache);
    EXPECT_TRUE(listed);
    std::set<std::string> out;
    for (const auto& e : listed ? *listed : std::vector<platform::ProcessExecutableEntry>{}) out.insert(e.name);
    return out;
  };
  EXPECT_EQ(names(), std::set<std::string>{});
  ombrel::testing::WriteFile(tree.root / "20" / "environ", "XDG_RUNTIME_DIR=/run/user/7\0"s);
  EXPECT_EQ(names(), std::set<std::string>{"game"});
}

// A process that names itself a Windows game is listed as the program it runs.
TEST(WindowDetectorTest, AProcessCallingItselfAGameIsNone) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/bash", "bash", "-c", "exec -a 'C:\\Games\\X\\Game.exe' sleep 30", nullptr);
    _exit(127);
  }
  DesktopWindowDetector detector;
  std::string name;
  ombrel::testing::Eventually([&] {
    auto procs = detector.ListProcesses();
    for (const auto& p : procs ? *procs : std::vector<engine::ProcessInfo>{}) {
      if (p.PID == pid) name = p.Name;
    }
    return name == "sleep" || name == "Game.exe";
  });
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(name, "sleep");
}

TEST(WindowDetectorX11Test, TheRaisedWindowIsTheForegroundWindow) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) GTEST_SKIP() << "no X display";
  Window root = DefaultRootWindow(d);
  Window w = XCreateSimpleWindow(d, root, 40, 30, 320, 200, 0, 0, 0);
  const std::string title = "Star Trader \u2013 Main Window";
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapRaised(d, w);
  // As a window manager would announce it.
  XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
  XSync(d, False);

  DesktopWindowDetector detector;
  auto active = detector.GetActiveWindow();
  ASSERT_TRUE(active) << active.error().Message();
  EXPECT_EQ(active->WindowTitle, title);
  EXPECT_EQ(active->PID, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(active->ProcessName, "app_tests");
  EXPECT_EQ(active->HWND, w);
  EXPECT_EQ(active->Width, 320);

  XDeleteProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace ombrel::app
