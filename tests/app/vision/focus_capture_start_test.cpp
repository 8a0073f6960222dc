// Focus capture as an engine start wires it: a handler on the run's pipeline that captures the
// active profile's game window around the cursor box and asks the cloud with the run's profile
// and game; the run's client drafts watchers for the vision page; one overlay for every start;
// and the focus-context hook's refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "app/vision/focus_capture_start.h"
#include "app/vision/vision_desktop_service.h"
#include "app/voiceengine/profile/profile_runtime_fakes.h"
#include "app/voiceengine/service_test_peer.h"
#include "base/http/http_client.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/pipeline/pipeline.h"
#include "engine/vision/sniper_mode.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Tokens final : public gateway::TokenProvider, public vision::UserIDSource {
 public:
  std::string GetUserID() override { return "user-1"; }
  std::string AccessToken() override { return "tok"; }
  base::Result<std::string> RefreshToken() override { return base::Failf("no refresh"); }
};

class Displays final : public engine::ScreenCaptureProvider {
 public:
  base::Result<engine::Image> CaptureFullScreen() override { return base::Failf("unused"); }
  base::Result<engine::Image> CaptureRegion(const engine::Rect&) override { return base::Failf("unused"); }
  base::Result<std::vector<engine::Rect>> GetDisplayBounds() override {
    return std::vector<engine::Rect>{{0, 0, 1920, 1080}};
  }
};

class NoSelector final : public desktopRegionSelector {
 public:
  bool Active(const std::string&) override { return false; }
  base::Error Cancel(const std::string&) override { return {}; }
  bool Confirm(const std::string&) override { return false; }
  base::Result<desktopRegionSelectionResult> Select(const base::Context&, const desktopRegionSelectionRequest&) override {
    return desktopRegionSelectionResult{};
  }
  void SetInstruction(const std::string&, const std::string&) override {}
  void Shutdown() override {}
};

vision::Image solid(int64_t w, int64_t h) { return {w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 90), 0, 0}; }

Profile roverProfile() {
  Profile p;
  p.ID = "p1";
  p.Name = "Rover";
  p.Game = "Rover Game";
  p.GameID = "rover";
  p.SniperEnabled = true;
  p.SniperBinding = "F8";
  p.SniperCaptureMode = "quick-capture";
  p.LinkedExecutables = {{"Rover.exe", "", "process_name"}};
  return p;
}

struct Rig : vetest::RuntimeFixture {
  gateway::testing::FakeGateway gw;
  std::shared_ptr<WatcherPlanner> planner;
  std::vector<uint64_t> captured;
  int clients = 0;

  Rig() {
    Add(roverProfile());
    FocusCaptureWiring w;
    w.setWatcherPlanner = [this](std::shared_ptr<WatcherPlanner> p) { planner = std::move(p); };
    w.selector = std::make_shared<NoSelector>();
    w.screen = std::make_shared<Displays>();
    w.listTargets = [] {
      return std::vector<captureWindowTarget>{{"1", "Rover", "Rover.exe", "", {1200, 500, 720, 580}, 77}};
    };
    w.captureWindow = [this](uint64_t hwnd) -> base::Result<vision::Image> {
      captured.push_back(hwnd);
      return solid(720, 580);
    };
    w.cursor = [] { return std::pair<int64_t, int64_t>{1900, 1070}; };
    w.flashPause = 1ms;
    w.newVisionClient = [this](std::function<std::string()> profileID, std::function<std::string()> gameID) {
      ++clients;
      return std::make_shared<vision::VisionGatewayHTTPClient>(gw.url(), std::make_shared<Tokens>(),
                                                               std::move(profileID), std::move(gameID),
                                                               std::make_shared<base::HttpClient>());
    };
    InstallFocusCaptureStart(svc, std::move(w));
    gw.Script("/vision", {{200, R"({"type":"analysis","content":"A map of the north."})"}});
  }

  // An engine start: a fresh pipeline on the profile, then the start's focus-capture steps.
  void Start() {
    Run();
    engine::PipelineProfileConfiguration c;
    c.ProfileID = "p1";
    c.GameID = "rover";
    engine::ProfileConfigurationTransition t = pipeline->BeginProfileConfigurationTransition();
    ASSERT_TRUE(pipeline->ApplyProfileConfiguration(t, c));
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc).mu);
    ASSERT_TRUE(VoiceEngineServiceTestPeer::wiring(svc).startFocusCapture);
    VoiceEngineServiceTestPeer::wiring(svc).startFocusCapture(svc, pipeline);
    VoiceEngineServiceTestPeer::applyFocusCaptureProfileLocked(svc, roverProfile());
  }

  std::vector<gateway::testing::FakeExchange> WaitFor(const std::string& path, size_t n) {
    for (int i = 0; i < 500; ++i) {
      std::vector<gateway::testing::FakeExchange> seen;
      for (auto& e : gw.Exchanges()) {
        if (e.path == path) seen.push_back(e);
      }
      if (seen.size() >= n) return seen;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }
};

TEST(FocusCaptureStart, EachEngineStartGivesThePipelineAHandlerThatAsksAboutTheGameWindow) {
  Rig rig;
  rig.Start();
  auto handler = std::dynamic_pointer_cast<vision::SniperModeHandler>(rig.pipeline->GetSniperHandler());
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->CaptureMode(), "quick-capture");
  EXPECT_EQ(rig.sniperPtt->bindings.back(), "F8");

  const std::string words = "show me the map";
  handler->HandleDoublePress(true, std::span(reinterpret_cast<const uint8_t*>(words.data()), words.size()));
  auto sent = rig.WaitFor("/vision", 1);
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["prompt"], "What is show me the map");
  EXPECT_EQ(rig.captured, std::vector<uint64_t>{77}) << "the linked window around the box at (1520, 680)";
  EXPECT_EQ(body["context"]["profileId"], "p1") << body.dump();
  EXPECT_EQ(body["context"]["gameId"], "rover");
  EXPECT_EQ(rig.shell.Payloads("sniper:flash-preview").back(),
            (json{{"x", 1520}, {"y", 680}, {"width", 400}, {"height", 400}}));

  // The run's client is the vision page's planner, with the run's profile.
  ASSERT_TRUE(rig.planner);
  rig.gw.Script("/vision/watcher-plan", {{500, "{}"}});
  EXPECT_FALSE(rig.planner->PlanWatcher(base::Context::Background(), {}));
  auto planned = rig.WaitFor("/vision/watcher-plan", 1);
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(json::parse(planned[0].body)["context"]["profileId"], "p1") << planned[0].body;

  // A second start: a new handler and client.
  rig.Start();
  auto again = std::dynamic_pointer_cast<vision::SniperModeHandler>(rig.pipeline->GetSniperHandler());
  ASSERT_TRUE(again);
  EXPECT_NE(again, handler);
  EXPECT_EQ(rig.clients, 2);
}

TEST(FocusCaptureStart, FocusContextRefusals) {
  auto none = [](const std::string&) { return std::optional<Profile>(); };
  auto rover = [](const std::string& id) { return id == "p1" ? std::optional<Profile>(roverProfile()) : std::nullopt; };
  auto capture = [](uint64_t) -> base::Result<vision::Image> { return solid(10, 10); };
  CaptureWindowLister failing = []() -> base::Result<std::vector<captureWindowTarget>> {
    return base::Failf("no display");
  };
  const engine::Rect sel{10, 10, 20, 20};
  struct {
    std::optional<std::string> active;
    std::function<std::optional<Profile>(const std::string&)> get;
    CaptureWindowLister list;
    std::string want;
  } cases[] = {
      {std::nullopt, rover, nullptr, "active profile is unavailable"},
      {"  ", rover, nullptr, "active profile is required"},
      {"p2", none, nullptr, "active profile was not found"},
      {" p1 ", rover, failing, "list linked game windows: no display"},
      {"p1", rover, nullptr, "selected area is not inside a linked active-profile game window"},
  };
  for (const auto& c : cases) {
    auto r = captureFocusContext(sel, c.active, c.get, c.list, capture);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace ombrel::app
