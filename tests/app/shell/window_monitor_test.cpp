// The window monitor driven poll by poll: the game in front, the processes running, and the
// profiles and events that follow.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "app/shell/app_profile_fixture.h"
#include "app/shell/app_test_peer.h"

namespace ombrel::app::shell_test {
namespace {

// w: window_focus on one.exe; p: process_start on "two"; d: disabled on three; f: process_start
// on the path of six.exe; x: process_start on one.exe for game g2, whose own app "two" makes
// one.exe (g1's) foreign to it; c: a catch-all without links.
constexpr char kProfiles[] = R"(
  {"id":"w","name":"W","gameId":"g1","autoSwitchMode":"window_focus"},
  {"id":"x","name":"X","gameId":"g2","autoSwitchMode":" process_start "},
  {"id":"p","name":"P","gameId":"g2","autoSwitchMode":"process_start"},
  {"id":"d","name":"D","gameId":"g3","autoSwitchMode":"disabled"},
  {"id":"f","name":"F","gameId":"g6","autoSwitchMode":"process_start"},
  {"id":"c","name":"C","gameId":"custom","autoSwitchMode":"disabled"})";

// The links come from the game associations, as in the application.
std::vector<LinkedExecutable> LinksOf(const Profile& p) {
  static const std::map<std::string, LinkedExecutable> kLinks = {
      {"w", {"one.exe", "", "process_name"}},
      {"x", {"one.exe", "", "process_name"}},
      {"p", {"two", "", "process_name"}},
      {"d", {"three", "", "process_name"}},
      {"f", {"", "/games/six/six.exe", "file_path"}}};
  auto it = kLinks.find(p.ID);
  return it == kLinks.end() ? std::vector<LinkedExecutable>{} : std::vector<LinkedExecutable>{it->second};
}

class FakeDetector final : public engine::WindowDetector {
 public:
  std::string front;  // process name of the window in front; empty: no window
  std::vector<engine::ProcessInfo> procs;
  bool failList = false;
  base::Result<engine::WindowInfo> FindWindowByProcess(const std::string&) override { return engine::WindowInfo{}; }
  base::Result<engine::WindowInfo> GetActiveWindow() override {
    engine::WindowInfo w;
    // The window's process is the listed one of that name, as on a desktop.
    uint32_t pid = 7;
    for (const auto& p : procs) {
      if (p.Name == front) pid = static_cast<uint32_t>(p.PID);
    }
    if (!front.empty()) w = {.ProcessName = front, .WindowTitle = front, .PID = pid};
    return w;
  }
  base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override {
    if (failList) return std::unexpected(base::Error::New("no /proc"));
    return procs;
  }
};

class FakeCatalog final : public MonitorGameCatalog {
 public:
  std::vector<FirstPartyGame> firstPartyGames() override {
    return {{.id = "g1", .associatedApps = {"one.exe"}}, {.id = "g2", .associatedApps = {"two"}}};
  }
  std::optional<DetectedGame> GetGameConfig(const std::string& id) override {
    if (id == "g9") return DetectedGame{"g9", "Nine", "nine.png", "supported"};
    return std::nullopt;
  }
  std::optional<DetectedGame> FindByAssociatedApp(const std::string& name) override {
    if (name == "four") return DetectedGame{"g4", "Four", "four.png", "supported"};
    if (name == "five") return DetectedGame{"g5", "Five", "", "beta"};
    if (name == "two") return DetectedGame{"g2", "Two", "", "supported"};
    return std::nullopt;
  }
};

// One poll: what is in front and running ("name" or "name|path"; a trailing "|" is a process
// whose path was unreadable), an optional hand action first, and what must follow.
struct Poll {
  std::string front;
  std::vector<std::string> procs;
  std::string active;               // the stored active profile after the poll
  std::vector<std::string> events;  // "p:process_start", ":process_exit", "new:g4:four"
  std::function<void(App&)> before = {};
};

struct Case {
  const char* name;
  std::vector<Poll> polls;
};

std::vector<engine::ProcessInfo> Procs(const std::vector<std::string>& specs) {
  // A program keeps its process number from poll to poll.
  static std::map<std::string, int64_t> pids;
  std::vector<engine::ProcessInfo> out;
  for (const std::string& s : specs) {
    const size_t bar = s.find('|');
    const auto [it, added] = pids.try_emplace(s.substr(0, bar), 100 + static_cast<int64_t>(pids.size()));
    engine::ProcessInfo p{.Name = s.substr(0, bar), .PID = it->second};
    if (bar == std::string::npos) {
      p.Path = "/usr/bin/" + s;
    } else {
      p.Path = s.substr(bar + 1);
    }
    out.push_back(p);
  }
  return out;
}

std::string Describe(const std::string& name, const nlohmann::json& payload) {
  if (name == "ombrel:profile-auto-switch") {
    return payload["profileId"].get<std::string>() + ":" + payload["trigger"].get<std::string>();
  }
  if (name == "ombrel:game-detected-no-profile") {
    return "new:" + payload["gameId"].get<std::string>() + ":" + payload["appName"].get<std::string>();
  }
  return name;
}

void DeactivateByHand(App& app) { ASSERT_FALSE(app.DeactivateProfile()); }
void ActivateDByHand(App& app) { ASSERT_FALSE(app.ActivateProfile("d")); }
void ActivateCByHand(App& app) { ASSERT_FALSE(app.ActivateProfile("c")); }
void ActivateXByHand(App& app) { ASSERT_FALSE(app.ActivateProfile("x")); }

const Case kCases[] = {
    {"AlreadyRunningIsNotAStartButItsWindowSwitches",
     {{"", {"two"}, "", {}},
      {"", {"two"}, "", {}},
      {"two", {"two"}, "p", {"p:window_focus"}}}},
    {"StartActivatesAndExitDeactivates",
     {{"", {}, "", {}},
      {"", {"two"}, "p", {"p:process_start"}},
      {"", {"two"}, "p", {}},
      {"", {}, "", {":process_exit"}}}},
    {"WindowFocusModeIgnoresStartsAndLeavingDeactivatesOnce",
     {{"", {}, "", {}},
      {"", {"one.exe"}, "", {}},
      {"one.exe", {"one.exe"}, "w", {"w:window_focus"}},
      {"bash", {"one.exe"}, "", {":window_focus"}},
      {"bash", {"one.exe"}, "", {}}}},
    {"ForeignDefaultExecutableNeverMatches",
     // x links g1's one.exe for g2: its start must not switch x on.
     {{"", {}, "", {}},
      {"", {"one.exe"}, "", {}}}},
    {"HandDeactivatedGameStaysOffUntilTheUserLeavesIt",
     {{"two", {"two"}, "p", {"p:window_focus"}},
      {"two", {"two"}, "", {}, DeactivateByHand},
      {"two", {"two"}, "", {}},
      {"bash", {"two"}, "", {":window_focus"}},
      {"two", {"two"}, "p", {"p:window_focus"}}}},
    // A catch-all, or a second profile of the game, chosen while the game is in front: it holds
    // while the player is in other windows and back in the game, until another game comes in
    // front.
    {"HandActivatedCatchAllHoldsUntilAnotherGameComesInFront",
     {{"two", {"two"}, "p", {"p:window_focus"}},
      {"two", {"two"}, "c", {}, ActivateCByHand},
      {"bash", {"two", "bash"}, "c", {}},
      {"two", {"two", "bash"}, "c", {}},
      {"one.exe", {"two", "one.exe"}, "w", {"w:window_focus"}}}},
    {"HandActivatedSecondProfileOfTheGameStaysWhileTheGameIsPlayed",
     {{"two", {"two"}, "p", {"p:window_focus"}},
      {"two", {"two"}, "x", {}, ActivateXByHand},
      {"two", {"two"}, "x", {}},
      {"bash", {"two", "bash"}, "x", {}},
      {"two", {"two", "bash"}, "x", {}}}},
    // Chosen in another window (the program's own) after leaving the game: raising the game
    // again keeps the choice; the game's end lets the monitor follow the games again.
    {"ChoiceMadeInAnotherWindowHoldsWhenTheGameIsRaisedAgain",
     {{"two", {"two"}, "p", {"p:window_focus"}},
      {"bash", {"two", "bash"}, "", {":window_focus"}},
      {"bash", {"two", "bash"}, "c", {}, ActivateCByHand},
      {"two", {"two", "bash"}, "c", {}},
      {"two", {"two", "bash"}, "c", {}},
      {"bash", {"bash"}, "c", {}},
      {"two", {"two", "bash"}, "p", {"p:window_focus"}}}},
    // Chosen with no game being played: the game that then comes in front is followed.
    {"ChoiceWithoutAGameGivesWayToTheNextGameInFront",
     {{"bash", {"two", "bash"}, "", {}},
      {"bash", {"two", "bash"}, "c", {}, ActivateCByHand},
      {"two", {"two", "bash"}, "p", {"p:window_focus"}}}},
    {"DisabledModeNeverSwitchesOnButItsExitDeactivates",
     {{"three", {}, "", {}},
      {"three", {"three"}, "", {}},
      {"", {"three"}, "d", {}, ActivateDByHand},
      {"", {}, "", {":process_exit"}}}},
    {"HandActivatedProfileWhoseGameNeverRanStays",
     {{"", {}, "d", {}, ActivateDByHand},
      {"", {}, "d", {}}}},
    {"UnreadablePathKeepsAPathLinkedGameAlive",
     {{"", {}, "", {}},
      {"", {"six.exe|/games/six/six.exe"}, "f", {"f:process_start"}},
      {"", {"six.exe|"}, "f", {}},
      {"", {}, "", {":process_exit"}}}},
    {"StartAndExitInOnePollActivateTheNewGame",
     {{"", {}, "", {}},
      {"", {"two"}, "p", {"p:process_start"}},
      {"", {"six.exe|/games/six/six.exe"}, "f", {"f:process_start"}},
      {"", {}, "", {":process_exit"}}}},
    {"GameWithoutProfileIsAnnouncedOncePerRun",
     {{"", {}, "", {}},
      {"", {"four"}, "", {"new:g4:four"}},
      {"", {}, "", {}},
      {"", {"four"}, "", {}},
      {"", {"five"}, "", {"new:g5:five"}},
      {"", {"four"}, "", {"new:g4:four"}},
      {"", {"two", "bash"}, "p", {"p:process_start"}}}},
    {"EnabledAssociationNamesTheGame",
     {{"", {}, "", {}},
      {"", {"nine.exe|/opt/nine/nine.exe"}, "", {"new:g9:nine.exe"}}}},
};

class WindowMonitorPolls : public ::testing::TestWithParam<Case> {};

TEST_P(WindowMonitorPolls, FollowsTheGames) {
  auto detector = std::make_shared<FakeDetector>();
  AppProfileFixture f(kProfiles, [&](AppParts& p) {
    p.windowDetector = detector;
    p.monitorGames = std::make_shared<FakeCatalog>();
    p.findEnabledGameKey = [](const std::string& name, const std::string& path) {
      return name == "nine.exe" && path == "/opt/nine/nine.exe" ? std::string("g9") : std::string();
    };
  });
  f.store.store.setAssociationProjector(LinksOf);
  int n = 0;
  for (const Poll& poll : GetParam().polls) {
    SCOPED_TRACE("poll " + std::to_string(++n));
    if (poll.before) poll.before(f.app);
    f.ctx.events.clear();
    f.ctx.payloads.clear();
    detector->front = poll.front;
    detector->procs = Procs(poll.procs);
    f.app.windowMonitorTick();
    EXPECT_EQ(f.storedActive(), poll.active);
    EXPECT_EQ(f.engine->now.profile, poll.active) << "the engine follows the store";
    std::vector<std::string> events;
    for (size_t i = 0; i < f.ctx.events.size(); ++i) events.push_back(Describe(f.ctx.events[i], f.ctx.payloads[i]));
    EXPECT_EQ(events, poll.events);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, WindowMonitorPolls, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowMonitor, AutoSwitchOffSilencesFocusStartAndNewGamesButNotExit) {
  auto detector = std::make_shared<FakeDetector>();
  AppProfileFixture f(kProfiles, [&](AppParts& p) {
    p.windowDetector = detector;
    p.monitorGames = std::make_shared<FakeCatalog>();
  });
  f.store.store.setAssociationProjector(LinksOf);
  f.app.windowMonitorTick();  // the first listing
  detector->procs = Procs({"two"});
  f.app.windowMonitorTick();
  ASSERT_EQ(f.storedActive(), "p");
  {
    std::lock_guard lk(f.app.profileTransitionMutex());
    AppTestPeer::AutoSwitchDisabled(f.app) = true;
  }
  f.ctx.events.clear();
  detector->front = "one.exe";
  detector->procs = Procs({"two", "four", "six.exe|/games/six/six.exe"});
  f.app.windowMonitorTick();
  EXPECT_EQ(f.storedActive(), "p");
  EXPECT_TRUE(f.ctx.events.empty());
  detector->procs = Procs({"four"});
  f.app.windowMonitorTick();
  EXPECT_EQ(f.storedActive(), "");
  EXPECT_EQ(f.ctx.events, std::vector<std::string>{"ombrel:profile-auto-switch"});
}

TEST(WindowMonitor, FailedListingKeepsThePreviousHistory) {
  auto detector = std::make_shared<FakeDetector>();
  AppProfileFixture f(kProfiles, [&](AppParts& p) { p.windowDetector = detector; });
  f.store.store.setAssociationProjector(LinksOf);
  f.app.windowMonitorTick();
  detector->failList = true;
  detector->procs = Procs({"two"});
  f.app.windowMonitorTick();
  EXPECT_EQ(f.storedActive(), "");
  detector->failList = false;
  f.app.windowMonitorTick();  // "two" is new against the last good listing
  EXPECT_EQ(f.storedActive(), "p");
}

TEST(WindowMonitor, FailedActivationIsRetriedWhileTheWindowStaysInFront) {
  auto detector = std::make_shared<FakeDetector>();
  AppProfileFixture f(kProfiles, [&](AppParts& p) { p.windowDetector = detector; });
  f.store.store.setAssociationProjector(LinksOf);
  f.engine->failOn["SetProfile"] = {1};
  detector->front = "one.exe";
  f.app.windowMonitorTick();
  EXPECT_EQ(f.storedActive(), "");
  EXPECT_TRUE(f.ctx.events.empty());
  f.app.windowMonitorTick();
  EXPECT_EQ(f.storedActive(), "w");
}

TEST(WindowMonitor, ManualTransitionSinceTheListingCancelsTheStartSwitch) {
  // Once armed, a manual activation lands between the profile list and the process list.
  struct Racing final : engine::WindowDetector {
    FakeDetector inner;
    App* app = nullptr;  // armed when set
    base::Result<engine::WindowInfo> FindWindowByProcess(const std::string& n) override { return inner.FindWindowByProcess(n); }
    base::Result<engine::WindowInfo> GetActiveWindow() override { return inner.GetActiveWindow(); }
    base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override {
      if (app) {
        EXPECT_FALSE(app->ActivateProfile("d"));
      }
      return inner.ListProcesses();
    }
  };
  auto racing = std::make_shared<Racing>();
  AppProfileFixture f(kProfiles, [&](AppParts& p) { p.windowDetector = racing; });
  f.store.store.setAssociationProjector(LinksOf);
  f.app.windowMonitorTick();
  racing->app = &f.app;
  racing->inner.procs = Procs({"two"});
  f.app.windowMonitorTick();
  EXPECT_EQ(f.storedActive(), "d");
}

// The quit sequence stops the monitor without waiting for a poll under way: that poll must not
// switch a profile (and restart the engine) after the stop.
TEST(WindowMonitor, APollFinishingAfterTheStopSwitchesNothing) {
  auto detector = std::make_shared<FakeDetector>();
  AppProfileFixture f(kProfiles, [&](AppParts& p) {
    p.windowDetector = detector;
    p.windowMonitorPeriod = std::chrono::hours(1);
  });
  f.store.store.setAssociationProjector(LinksOf);
  ASSERT_FALSE(f.app.StartWindowMonitor());
  f.app.windowMonitorTick();  // the first listing
  f.app.StopWindowMonitor();
  detector->front = "one.exe";
  detector->procs = Procs({"two"});
  f.app.windowMonitorTick();  // the poll that was under way
  EXPECT_EQ(f.storedActive(), "");
  EXPECT_TRUE(f.ctx.events.empty());
  // Started again, it switches as before.
  ASSERT_FALSE(f.app.StartWindowMonitor());
  f.app.windowMonitorTick();
  EXPECT_EQ(f.storedActive(), "w");
  f.app.StopWindowMonitor();
}

TEST(WindowMonitor, RunsOnItsPeriodAndStopsPromptly) {
  auto detector = std::make_shared<FakeDetector>();
  detector->front = "one.exe";
  auto often = [&](bool withDetector) {
    return [&, withDetector](AppParts& p) {
      p.windowMonitorPeriod = std::chrono::milliseconds(10);
      if (withDetector) p.windowDetector = detector;
    };
  };
  {
    AppProfileFixture none(kProfiles, often(false));
    none.store.store.setAssociationProjector(LinksOf);
    ASSERT_FALSE(none.app.StartWindowMonitor());  // no detector: nothing starts
  }
  AppProfileFixture f(kProfiles, often(true));
  f.store.store.setAssociationProjector(LinksOf);
  f.app.StopWindowMonitor();  // stopping a stopped monitor does nothing
  f.app.SetAutoSwitch(true);
  ASSERT_FALSE(f.app.StartWindowMonitor());  // already running: nothing more
  for (int i = 0; i < 500 && f.storedActive() != "w"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.storedActive(), "w");
  f.app.StopWindowMonitor();
}

}  // namespace
}  // namespace ombrel::app::shell_test
