// The engine on fakes and a fake clock: starting and stopping, the cycle's events and trigger,
// the waiting states, the disabling after five errors of the watcher (and not after outages
// of the gateway), the write-back on stop, and the test sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <set>

#include "base/http/http_client.h"
#include "base/errors/error_mark.h"
#include "base/errors/log.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/vision/vision_gateway_client.h"
#include "engine/vision/watcher/held_frames.h"
#include "engine/vision/watcher/watcher_rig.h"
#include "engine/vision/watcher_regions.h"

namespace ombrel::vision {
namespace {

using testing::AreaWatcher;
using testing::Rig;

class LogLines {
 public:
  LogLines() {
    old_ = base::SetLogSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { base::SetLogSink(old_); }
  bool Has(const std::string& text) {
    std::lock_guard lk(mu_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  base::LogSink old_;
};

TEST(WatcherEngine, StartNeedsTheIndexAndStartingTwiceChangesNothing) {
  Rig rig;
  rig.profiles->Put("p1", {AreaWatcher("w1")});
  EXPECT_EQ(rig.engine->StartWatcher("w1").Message(), "watcher w1 not found");
  EXPECT_FALSE(rig.engine->StopWatcher("w1"));
  EXPECT_TRUE(rig.events.All().empty());
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  ASSERT_FALSE(rig.engine->StartWatcher("w1"));
  ASSERT_TRUE(rig.events.WaitFor("ombrel:watcher-state-changed"));
  EXPECT_FALSE(rig.engine->StartWatcher("w1"));
  const engine::VisionState s = rig.engine->GetState();
  EXPECT_EQ(s.ActiveWatcherCount, 1);
  EXPECT_EQ(s.TotalWatcherCount, 1);
  EXPECT_TRUE(s.IsRunning);
  ASSERT_FALSE(rig.engine->StopWatcher("w1"));
  EXPECT_EQ(rig.engine->GetState().ActiveWatcherCount, 0);

  engine::WatcherConfig off = AreaWatcher("w2");
  off.Enabled = false;
  rig.profiles->Put("p1", {AreaWatcher("w1"), off});
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  EXPECT_EQ(rig.engine->StartWatcher("w2").Message(), "watcher w2 is disabled");
}

TEST(WatcherEngine, AChangeRunsTheCycleEventsAndTheTrigger) {
  Rig rig;
  std::vector<std::string> actions;
  std::mutex mu;
  rig.engine->SetActionExecutor([&](const std::string& text, const engine::WatcherConfig& w) {
    std::lock_guard lk(mu);
    actions.push_back(w.ID + ":" + text);
    return base::Error();
  });
  rig.profiles->Put("p1", {AreaWatcher("w1")});
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  ASSERT_FALSE(rig.engine->StartWatcher("w1"));
  ASSERT_TRUE(rig.events.WaitFor("ombrel:watcher-state-changed"));  // the baseline
  rig.events.Clear();
  rig.screen->Paint(0x202020, 40, 0xff0000);  // a red block over 32 % of the region
  rig.Tick();
  ASSERT_TRUE(rig.events.WaitFor("ombrel:watcher-triggered"));
  auto all = rig.events.All();
  ASSERT_EQ(rig.events.Names(), (std::vector<std::string>{"vision:cycle_start", "vision:cycle_complete",
                                                          "ombrel:watcher-state-changed", "ombrel:watcher-triggered"}));
  EXPECT_EQ(all[1].second["change_detected"], true);
  EXPECT_TRUE(all[1].second["latency_ms"].is_number_integer());
  EXPECT_EQ(all[2].second, (nlohmann::json{{"watcherId", "w1"}, {"active", true},
                                           {"status", {{"state", "running"}, {"consecutiveErrors", 0}}}}));
  EXPECT_EQ(all[3].second["result"], "Area changed");
  EXPECT_EQ(all[3].second["status"]["lastTriggerResult"], "Area changed");  // the trigger is in it
  EXPECT_EQ(all[3].second["resultKind"], "alert");
  EXPECT_TRUE(std::regex_match(all[3].second["detectedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
  EXPECT_EQ(rig.engine->GetWatcherStatus("w1").State, "running");
  ASSERT_TRUE(rig.engine->StopWatcher("w1") == base::Error());
  // The last trigger outlives the run, for a page opened later.
  const engine::WatcherStatus stopped = rig.engine->GetWatcherStatus("w1");
  EXPECT_EQ(stopped.State, "stopped");
  EXPECT_EQ(stopped.LastTriggerResult, "Area changed");
  EXPECT_EQ(stopped.LastTriggerAt, all[3].second["detectedAt"]);
  std::lock_guard lk(mu);
  EXPECT_EQ(actions, (std::vector<std::string>{"w1:Area changed"}));
}

TEST(WatcherEngine, WaitingReasonsAreSentOnceEach) {
  Rig rig;
  rig.profiles->Put("p1", {AreaWatcher("w1")});
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  rig.window->Set(false, false);
  ASSERT_FALSE(rig.engine->StartWatcher("w1"));
  ASSERT_TRUE(rig.events.WaitFor("ombrel:watcher-state-changed"));
  for (int i = 0; i < 3; ++i) rig.Tick(std::chrono::seconds(7));
  ASSERT_TRUE(rig.clock.BlockUntilWaiters(1));
  rig.window->Set(true, false);
  rig.Tick(std::chrono::seconds(7));
  ASSERT_TRUE(rig.events.WaitFor("ombrel:watcher-state-changed", 2));
  rig.window->Set(true, true);
  rig.Tick(std::chrono::seconds(7));
  ASSERT_TRUE(rig.events.WaitFor("vision:cycle_complete"));
  auto all = rig.events.All();
  ASSERT_GE(all.size(), 3u);
  // Each carries the watcher's status as it is then, for the page that shows it.
  EXPECT_EQ(all[0].second, (nlohmann::json{{"watcherId", "w1"}, {"active", false}, {"isWaiting", true},
                                           {"notify", true}, {"reason", "not_found"},
                                           {"status", {{"state", "waiting"}, {"waitingReason", "not_found"},
                                                       {"consecutiveErrors", 0}}}}));
  EXPECT_EQ(all[1].second["reason"], "unfocused");
  EXPECT_EQ(all[1].second["notify"], false);
  EXPECT_EQ(all[1].second["status"]["waitingReason"], "unfocused");
  EXPECT_EQ(all[2].second, (nlohmann::json{{"watcherId", "w1"}, {"active", true}, {"isWaiting", false},
                                           {"status", {{"state", "running"}, {"consecutiveErrors", 0}}}}));
  EXPECT_EQ(rig.screen->captures, 1);  // no capture while waiting
}

// The game window, with a handle, whose own image cannot be read: the screen stands in for it
// only while it is still shown once the screen was read; else what the screen showed (another
// program's window) is dropped, for both the region and the whole window.
struct GameWithHandle final : engine::WindowDetector {
  base::Result<engine::WindowInfo> FindWindowByProcess(const std::string&) override { return info(); }
  base::Result<engine::WindowInfo> GetActiveWindow() override { return info(); }
  base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override { return std::vector<engine::ProcessInfo>{}; }
  engine::WindowInfo info() { return {"game.exe", "Game", "", 1, 0, 0, 200, 100, 7}; }
};

TEST(WatcherCapture, TheScreenStandsInForAWindowOnlyWhileItIsShown) {
  GameWithHandle game;
  for (const bool hidden : {false, true}) {
    testing::PaintedScreen screen;
    int asked = 0;
    WatcherCapture capture(
        &screen, &game, [](uint64_t) -> base::Result<Image> { return base::Failf("window capture produced no usable image"); },
        [](uint64_t, const WindowPartFunc&) -> base::Result<Image> {
          return base::Failf("window capture produced no usable image");
        },
        [&](uint64_t window) -> base::Error {
          ++asked;
          EXPECT_EQ(window, 7u);
          return hidden ? base::Mark(base::Error::New("window 7 is minimised or hidden"), ErrWindowNotShown()) : base::Error();
        });
    const engine::WatcherConfig cfg = AreaWatcher("w1");
    auto region = capture.captureWatcherImageWithFallbackGuard(false, cfg);
    auto whole = capture.captureWatcherFullWindowWithFallbackGuard(false, cfg);
    EXPECT_EQ(asked, 2) << hidden;
    EXPECT_EQ(screen.captures, 2) << hidden;
    if (!hidden) {
      EXPECT_TRUE(region) << region.error().Message();
      EXPECT_TRUE(whole) << whole.error().Message();
      continue;
    }
    ASSERT_FALSE(region);
    ASSERT_FALSE(whole);
    for (const base::Error& err : {region.error(), whole.error()}) {
      EXPECT_TRUE(base::Is(err, ErrWindowNotShown())) << err.Message();
      EXPECT_EQ(err.Message().rfind("the game's window is minimised or hidden", 0), 0u) << err.Message();
    }
  }
}

// Why the window's own read says it is not shown is what the player reads, and the screen is
// not read in its place.
TEST(WatcherCapture, AWindowNotShownIsSaidAsWhy) {
  GameWithHandle game;
  auto marked = [](const char* text, const base::Error& kind) {
    return base::Mark(base::Mark(base::Error::New(text), ErrWindowNotShown()), kind);
  };
  const std::pair<base::Error, std::string> cases[] = {
      {marked("window 7 has not drawn itself since it was shown", ErrWindowNotDrawn()),
       "the game's window has not drawn itself yet: wait until it shows the game"},
      {marked("window 7 is covered by another window", ErrWindowCovered()),
       "the game's window is covered by another window: bring it to the front to watch it"},
      {base::Mark(base::Error::New("window 7 is minimised or hidden"), ErrWindowNotShown()),
       "the game's window is minimised or hidden: restore it to watch it"},
  };
  for (const auto& [err, words] : cases) {
    testing::PaintedScreen screen;
    WatcherCapture capture(&screen, &game, nullptr,
                           [&err](uint64_t, const WindowPartFunc&) -> base::Result<Image> { return base::Fail(err); });
    auto region = capture.captureWatcherImageWithFallbackGuard(false, AreaWatcher("w1"));
    ASSERT_FALSE(region) << words;
    EXPECT_TRUE(base::Is(region.error(), ErrWindowNotShown())) << region.error().Message();
    EXPECT_EQ(region.error().Message().rfind(words, 0), 0u) << region.error().Message();
    EXPECT_EQ(screen.captures, 0) << words;
  }
}

// A test run waiting for a window that has not drawn itself yet holds up no other test run: a
// run of another watcher is answered meanwhile.
TEST(WatcherEngine, ATestRunWaitingForItsWindowToDrawHoldsUpNoOther) {
  std::atomic<bool> drawn{false};
  std::atomic<int> undrawnReads{0};
  WatcherEngineOptions o;
  o.capture = std::make_shared<testing::PaintedScreen>();
  o.windowDetector = std::make_shared<GameWithHandle>();
  o.askedDrawnWait = std::chrono::seconds(60);
  // The 100-pixel-wide part is of a window that draws only once told to; any other reads at once.
  o.captureWindowPart = [&](uint64_t, const WindowPartFunc& part) -> base::Result<Image> {
    const std::optional<Bounds> b = part(200, 100);
    if (!b) return base::Failf("no part");
    if (b->Width() == 100 && !drawn) {
      ++undrawnReads;
      return base::Fail(base::Mark(base::Mark(base::Error::New("not drawn"), ErrWindowNotShown()), ErrWindowNotDrawn()));
    }
    return Image{b->Width(), b->Height(), std::vector<uint8_t>(static_cast<size_t>(b->Width() * b->Height() * 4), 40)};
  };
  WatcherEngine engine(std::move(o));
  engine::WatcherConfig slow = AreaWatcher("slow"), other = AreaWatcher("other");
  other.WindowRelativeRegion = engine::NormalizedRect{0, 0, 0.6, 0.5};
  auto waiting = std::async(std::launch::async, [&] { return engine.TestWatcher(slow, ""); });
  while (undrawnReads < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto answered = std::async(std::launch::async, [&] { return engine.TestWatcher(other, ""); });
  const bool inTime = answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  drawn = true;
  EXPECT_TRUE(inTime) << "the other watcher's test run waited for the slow window";
  auto a = answered.get();
  EXPECT_TRUE(a) << (a ? "" : a.error().Message());
  auto w = waiting.get();
  EXPECT_TRUE(w) << (w ? "" : w.error().Message());
}

class IdleFor final : public UserIdleProvider {
 public:
  explicit IdleFor(std::chrono::minutes m) : idle(m) {}
  base::Result<std::chrono::milliseconds> IdleDuration() override { return idle; }
  std::chrono::milliseconds idle;
};

TEST(WatcherEngine, AwayFromTheKeyboardWaitsWithItsOwnThreshold) {
  Rig rig;
  engine::WatcherConfig w = AreaWatcher("w1");
  w.AFKTimeoutMinutes = 5;
  rig.profiles->Put("p1", {w});
  rig.engine->SetUserIdleProvider(std::make_shared<IdleFor>(std::chrono::minutes(5)));
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  ASSERT_FALSE(rig.engine->StartWatcher("w1"));
  ASSERT_TRUE(rig.events.WaitFor("ombrel:watcher-state-changed"));
  EXPECT_EQ(rig.events.All()[0].second["reason"], "afk");
  EXPECT_EQ(rig.engine->WaitingReason("w1"), "afk");
  EXPECT_EQ(rig.engine->GetState().RunningWatcherCount, 0);
}

TEST(WatcherEngine, FiveErrorsOfTheWatcherDisableIt) {
  LogLines log;
  Rig rig;
  rig.profiles->Put("p1", {AreaWatcher("w1"), AreaWatcher("w2")});
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  ASSERT_FALSE(rig.engine->StartWatcher("w1"));
  ASSERT_TRUE(rig.events.WaitFor("vision:cycle_complete"));
  {
    std::lock_guard lk(rig.screen->mu);
    rig.screen->grow = 10;  // the region now has another size
  }
  for (int i = 0; i < 5; ++i) {
    rig.Tick();
    ASSERT_TRUE(rig.events.WaitFor("ombrel:watcher-error", static_cast<size_t>(i + 1)));
  }
  ASSERT_TRUE(rig.events.WaitFor("ombrel:watcher-state-changed", 2));
  // The log line is the disabling's last step.
  for (int i = 0; i < 250 && !log.Has("watcher w1 disabled after 5 consecutive errors"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(rig.engine->GetState().ActiveWatcherCount, 0);
  EXPECT_TRUE(log.Has("watcher w1 cycle error (5/5): watcher image bounds differ: previous=(0,0)-(100,50) "
                      "current=(0,0)-(110,50)"));
  EXPECT_TRUE(log.Has("watcher w1 disabled after 5 consecutive errors"));
  const engine::WatcherStatus status = rig.engine->GetWatcherStatus("w1");
  EXPECT_EQ(status.State, "disabled");
  EXPECT_EQ(status.LastError.rfind("watcher image bounds differ", 0), 0u) << status.LastError;
  auto stored = rig.profiles->List("p1");
  EXPECT_FALSE(stored[0].Enabled);
  EXPECT_TRUE(stored[0].DisabledAfterErrors);  // why, for after a restart
  EXPECT_TRUE(stored[1].Enabled);
  EXPECT_FALSE(stored[1].DisabledAfterErrors);
  const nlohmann::json last = rig.events.All().back().second;
  EXPECT_EQ(last["active"], false);
  EXPECT_EQ(last["status"]["state"], "disabled");
}

class Tokens final : public gateway::TokenProvider, public UserIDSource {
 public:
  bool signedIn = true, refreshFails = false;
  std::string AccessToken() override { return signedIn ? "tok" : ""; }
  base::Result<std::string> RefreshToken() override {
    if (refreshFails) return base::Failf("refresh failed");
    return std::string("tok");
  }
  std::string GetUserID() override { return signedIn ? "user-1" : ""; }
};

// Whatever the gateway or the account does wrong pauses the watcher: an outage, an answer that
// is not the expected JSON, a refused token, any other refusal, a signed-out user. The pause
// says whose the fix is: the user's (sign in), or the gateway's (a refusal, an unreadable answer).
TEST(WatcherEngine, GatewayAndAccountFaultsPauseTheWatcherWithoutDisablingIt) {
  struct Case {
    const char* name;
    gateway::testing::FakeReply reply;
    const char* pauseReason;
    bool signedIn = true, refreshFails = false;
  };
  const Case cases[] = {
      {"outage", {503, R"({"message":"down"})"}, "gateway_refused"},
      {"a JSON string", {200, R"("fine")"}, "unreadable_answer"},
      {"text", {200, "{}", {{"Content-Type", "text/plain"}}}, "unreadable_answer"},
      {"401 after a failed refresh", {401, R"({"message":"expired"})"}, "signed_out", true, true},
      {"another 4xx", {404, R"({"message":"gone"})"}, "gateway_refused"},
      {"signed out", {200, "{}"}, "signed_out", false},
  };
  for (const Case& c : cases) {
    LogLines log;
    gateway::testing::FakeGateway gw;
    gw.Script("/vision", {c.reply});
    Rig rig;
    auto tokens = std::make_shared<Tokens>();
    tokens->signedIn = c.signedIn;
    tokens->refreshFails = c.refreshFails;
    rig.engine->SetVisionClient(std::make_shared<VisionGatewayHTTPClient>(gw.url(), tokens, nullptr, nullptr,
                                                                          std::make_shared<base::HttpClient>()));
    engine::WatcherConfig w = AreaWatcher("w1");
    w.Detector = {"advanced", 0, "is the fuel low?", false, false};
    w.Result.SpeechMode = "ai_result";
    rig.profiles->Put("p1", {w});
    ASSERT_TRUE(rig.engine->GetWatchers("p1"));
    ASSERT_FALSE(rig.engine->StartWatcher("w1"));
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(rig.events.WaitFor("ombrel:watcher-error", static_cast<size_t>(i + 1))) << c.name;
      rig.Tick(std::chrono::minutes(5));
    }
    ASSERT_TRUE(rig.events.WaitFor("ombrel:watcher-error", 7)) << c.name;
    EXPECT_EQ(rig.engine->GetState().ActiveWatcherCount, 1) << c.name;
    EXPECT_EQ(rig.engine->GetWatcherState("w1")->ConsecutiveErrors, 0) << c.name;
    EXPECT_TRUE(rig.profiles->List("p1")[0].Enabled) << c.name;
    EXPECT_FALSE(log.Has("disabled after")) << c.name;
    const engine::WatcherStatus status = rig.engine->GetWatcherStatus("w1");
    EXPECT_EQ(status.State, "paused") << c.name;
    EXPECT_EQ(status.PauseReason, c.pauseReason) << c.name;
    EXPECT_FALSE(status.LastError.empty()) << c.name;
    if (c.signedIn) {
      EXPECT_GE(gw.Exchanges().size(), 7u) << c.name;
    }
  }
}

// An OCR provider whose every reading runs until its context ends it; or fails with a text.
class HeldOCR final : public engine::OCRProvider {
 public:
  const char* failure = nullptr;
  std::atomic<int> started = 0, stopped = 0;
  base::Result<double> ExtractNumber(const base::Context&, const engine::Image&) override { return 0.0; }
  base::Result<engine::OCRResult> ExtractText(const base::Context& ctx, const engine::Image&) override {
    if (failure) return base::Failf("{}", failure);
    ++started;
    if (!ctx.WaitFor(std::chrono::seconds(30))) return engine::OCRResult{"never stopped"};
    ++stopped;
    return base::Fail(base::Wrap(ctx.Err(), "recognise text"));
  }
};

engine::WatcherConfig OCRWatcher(const std::string& id) {
  engine::WatcherConfig w = AreaWatcher(id);
  w.Detector = {"basic_ocr", 0, "", false, false};
  return w;
}

// A stop reaches the recognition its cycle is waiting for, and the cut-short cycle is no error.
TEST(WatcherEngine, StoppingAWatcherEndsItsRunningRecognitionQuietly) {
  auto ocr = std::make_shared<HeldOCR>();
  Rig rig({}, ocr);
  rig.profiles->Put("p1", {OCRWatcher("w1")});
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  ASSERT_FALSE(rig.engine->StartWatcher("w1"));
  while (ocr->started.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(rig.engine->StopWatcher("w1"));  // returns once the task has ended
  EXPECT_EQ(ocr->stopped.load(), 1);
  EXPECT_EQ(rig.events.Count("ombrel:watcher-error"), 0u);
  EXPECT_EQ(rig.events.Count("vision:cycle_error"), 0u);
  const engine::WatcherStatus status = rig.engine->GetWatcherStatus("w1");
  EXPECT_EQ(status.State, "stopped");
  EXPECT_EQ(status.LastError, "");
}

class VisualLog final : public engine::VisualActionLogger {
 public:
  void AppendVisual(const engine::ActionLogEntry& e, const std::vector<engine::VisualLogImage>&) override {
    std::lock_guard lk(mu_);
    entries_.push_back(e);
    cv_.notify_all();
  }
  std::string CurrentOwnerID() override { return "owner"; }
  // The first failed entry's category; "" when none came.
  std::string FailedCategory() {
    std::unique_lock lk(mu_);
    std::string out;
    cv_.wait_for(lk, std::chrono::seconds(20), [&] {
      for (const auto& e : entries_) {
        if (!e.Success) out = e.Visual->ErrorCategory;
      }
      return !out.empty();
    });
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<engine::ActionLogEntry> entries_;
};

// The log tells where a cycle failed by the error's kind, whatever its text reads like.
TEST(WatcherEngine, TheLogsErrorCategoryFollowsWhereTheCycleFailed) {
  struct Case {
    const char* name;
    const char* screenError;  // the capture fails with this
    bool ocr;                 // an OCR watcher, with a provider
    const char* ocrError;     // which fails with this
    bool ocrWithoutProvider;
    const char* actionError;  // the trigger's action fails with this (after a change)
    const char* category;
  };
  const Case cases[] = {
      {"capture", "display gone", false, nullptr, false, nullptr, "capture_failed"},
      {"no OCR provider", nullptr, false, nullptr, true, nullptr, "configuration_failed"},
      {"recognition", nullptr, true, "recognise text: recognition failed", false, nullptr, "analysis_failed"},
      {"recognition whose text names a capture", nullptr, true, "capture of the text layer not found", false,
       nullptr, "analysis_failed"},
      {"action", nullptr, false, nullptr, false, "key binding is required", "action_failed"},
  };
  for (const Case& c : cases) {
    auto ocr = std::make_shared<HeldOCR>();
    ocr->failure = c.ocrError;
    Rig rig({}, c.ocr ? ocr : nullptr);
    auto log = std::make_shared<VisualLog>();
    rig.engine->SetActionLogger(log);
    if (c.actionError) {
      rig.engine->SetActionExecutor([&](const std::string&, const engine::WatcherConfig&) {
        return base::Error::New(c.actionError);
      });
    }
    {
      std::lock_guard lk(rig.screen->mu);
      rig.screen->error = c.screenError;
    }
    rig.profiles->Put("p1", {c.ocr || c.ocrWithoutProvider ? OCRWatcher("w1") : AreaWatcher("w1")});
    ASSERT_TRUE(rig.engine->GetWatchers("p1"));
    ASSERT_FALSE(rig.engine->StartWatcher("w1"));
    if (c.actionError) {
      ASSERT_TRUE(rig.events.WaitFor("vision:cycle_complete"));  // the baseline
      rig.screen->Paint(0x202020, 40, 0xff0000);
      rig.Tick();
    }
    EXPECT_EQ(log->FailedCategory(), c.category) << c.name;
  }
}

TEST(WatcherEngine, AnEditMadeWhileTheWatcherRunsSurvivesItsStop) {
  Rig rig;
  rig.profiles->Put("p1", {AreaWatcher("w1")});
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  ASSERT_FALSE(rig.engine->StartWatcher("w1"));
  ASSERT_TRUE(rig.events.WaitFor("vision:cycle_complete"));
  ASSERT_FALSE(rig.engine->UpdateWatchers("p1", [](std::vector<engine::WatcherConfig>& list) {
    list[0].Name = "Renamed while running";
    list[0].Detector.ChangeThreshold = 25;
    return base::Error();
  }));
  ASSERT_FALSE(rig.engine->StopWatcher("w1"));
  const auto stored = rig.profiles->List("p1");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Name, "Renamed while running");
  EXPECT_EQ(stored[0].Detector.ChangeThreshold, 25);
}

TEST(WatcherEngine, DeleteStopsAndRemovesOnlyThatWatcher) {
  Rig rig;
  engine::WatcherConfig bad = AreaWatcher("bad");
  bad.AFKTimeoutMinutes = 0;
  rig.profiles->Put("p1", {AreaWatcher("w1"), bad, AreaWatcher("w2")});
  auto listing = rig.engine->ListWatchers("p1");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->Watchers.size(), 2u);
  EXPECT_EQ(rig.engine->StartWatcher("bad").Message(),
            "load watcher \"bad\": watcher AFK timeout must be between 5 and 60 minutes");
  ASSERT_FALSE(rig.engine->StartWatcher("w1"));
  ASSERT_FALSE(rig.engine->DeleteWatcher("w1"));
  ASSERT_FALSE(rig.engine->DeleteWatcher("bad"));
  EXPECT_EQ(rig.profiles->List("p1").size(), 1u);
  EXPECT_EQ(rig.engine->GetState().ActiveWatcherCount, 0);
  EXPECT_EQ(rig.engine->DeleteWatcher("w1").Message(), "watcher profile not found for w1");
}

// Three watchers of one still window under a budget with room for two of their frames: the one
// without room waits for memory (not "running"), and is served in its turn, another waiting in
// its place.
TEST(WatcherEngine, AWatcherWithoutRoomForItsFrameWaitsForMemoryAndIsServedInTurn) {
  // Frames of 100, 120 and 140 x 50 pixels: 20000, 24000 and 28000 bytes.
  Rig rig({}, nullptr, HeldFrameBytes() + 20000 + 24000 + 10000);
  std::vector<engine::WatcherConfig> list;
  for (int i = 0; i < 3; ++i) {
    list.push_back(AreaWatcher("w" + std::to_string(i)));
    list.back().WindowRelativeRegion = engine::NormalizedRect{0, 0, 0.5 + 0.1 * i, 0.5};
  }
  rig.profiles->Put("p1", list);
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  for (const auto& w : list) ASSERT_FALSE(rig.engine->StartWatcher(w.ID));
  auto waitingForMemory = [&] {
    std::vector<std::string> out;
    for (const auto& w : list) {
      const engine::WatcherStatus st = rig.engine->GetWatcherStatus(w.ID);
      if (st.WaitingReason == "memory") {
        EXPECT_EQ(st.State, "waiting") << w.ID;
        out.push_back(w.ID);
      }
    }
    return out;
  };
  ASSERT_TRUE(rig.clock.BlockUntilWaiters(3));
  const std::vector<std::string> first = waitingForMemory();
  ASSERT_EQ(first.size(), 1u) << "one of three has no room";
  bool served = false;
  for (int i = 0; i < 3 * kFrameTurnSteps && !served; ++i) {
    rig.clock.Advance(std::chrono::seconds(5));
    ASSERT_TRUE(rig.clock.BlockUntilWaiters(3));
    const std::vector<std::string> now = waitingForMemory();
    EXPECT_LE(now.size(), 1u);
    served = std::ranges::find(now, first[0]) == now.end();
  }
  EXPECT_TRUE(served) << first[0] << " still waits for memory";
  EXPECT_EQ(rig.engine->GetWatcherStatus(first[0]).State, "running");
  for (const auto& w : list) EXPECT_EQ(rig.engine->GetWatcherState(w.ID)->ConsecutiveErrors, 0) << w.ID;
}

// Watchers that wait for something else (the player away, by their own shorter time) read
// nothing: no room is held for the one waiting for room, and those keeping frames give them to
// it, so the others go on comparing; back, each is served in its turn.
TEST(WatcherEngine, WatchersThatWaitForAnythingElseHoldNoRoomMeanwhile) {
  struct Idle final : UserIdleProvider {
    base::Result<std::chrono::milliseconds> IdleDuration() override { return std::chrono::minutes(minutes.load()); }
    std::atomic<int> minutes{0};
  };
  // w0 and w1 find room, w2 waits for it; then the player goes away for those in `away`.
  const std::set<std::string> cases[] = {{"w2"}, {"w0", "w1"}};
  for (const std::set<std::string>& away : cases) {
    SCOPED_TRACE(away.size() == 1 ? "the one waiting for room is away" : "those keeping frames are away");
    auto idle = std::make_shared<Idle>();
    Rig rig({}, nullptr, HeldFrameBytes() + 20000 + 24000 + 10000);
    rig.engine->SetUserIdleProvider(idle);
    std::vector<engine::WatcherConfig> list;
    for (int i = 0; i < 3; ++i) {
      list.push_back(AreaWatcher("w" + std::to_string(i)));
      list.back().WindowRelativeRegion = engine::NormalizedRect{0, 0, 0.5 + 0.1 * i, 0.5};
      list.back().AFKTimeoutMinutes = away.contains(list.back().ID) ? 5 : 60;
    }
    rig.profiles->Put("p1", list);
    ASSERT_TRUE(rig.engine->GetWatchers("p1"));
    ASSERT_FALSE(rig.engine->StartWatcher("w0"));
    ASSERT_FALSE(rig.engine->StartWatcher("w1"));
    ASSERT_TRUE(rig.clock.BlockUntilWaiters(2));
    ASSERT_FALSE(rig.engine->StartWatcher("w2"));
    ASSERT_TRUE(rig.clock.BlockUntilWaiters(3));
    ASSERT_EQ(rig.engine->GetWatcherStatus("w2").WaitingReason, "memory");
    auto step = [&] {
      rig.clock.Advance(std::chrono::seconds(5));
      ASSERT_TRUE(rig.clock.BlockUntilWaiters(3));
    };
    idle->minutes = 6;
    for (int i = 0; i < 3 * kFrameTurnSteps; ++i) {
      step();
      for (const auto& w : list) {
        const engine::WatcherStatus st = rig.engine->GetWatcherStatus(w.ID);
        if (away.contains(w.ID)) {
          EXPECT_EQ(st.WaitingReason, "afk") << w.ID;
        } else if (i >= 2) {
          EXPECT_EQ(st.State, "running") << w.ID << " step " << i << ": waits for " << st.WaitingReason;
        }
      }
    }
    idle->minutes = 0;
    std::set<std::string> served;
    for (int i = 0; i < 4 * kFrameTurnSteps && served.size() < list.size(); ++i) {
      step();
      for (const auto& w : list) {
        if (rig.engine->GetWatcherStatus(w.ID).State == "running") served.insert(w.ID);
      }
    }
    EXPECT_EQ(served.size(), list.size()) << "back, not every watcher was served";
  }
}

// A watcher whose frame is larger than the whole kept frames' budget can never be served: it
// waits for its area to fit (not for memory, not running, never disabled), a test run of it says
// what to do, the others run meanwhile, and it runs once its frame fits again.
TEST(WatcherEngine, AWatcherWhoseFrameCanNeverFitTheBudgetSaysSoAndRunsOnceItFits) {
  Rig rig({}, nullptr, 30000);
  // The game's window is 320 x 100: the big watcher's frame (its half) is 160 x 50 (32000
  // bytes), the small one's 64 x 20.
  auto widen = [&](int64_t grow) { rig.window->SetSize(200 + 2 * grow, 100); };
  widen(60);
  engine::WatcherConfig big = AreaWatcher("big"), small = AreaWatcher("small");
  small.WindowRelativeRegion = engine::NormalizedRect{0, 0, 0.2, 0.2};
  rig.profiles->Put("p1", {big, small});
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  ASSERT_FALSE(rig.engine->StartWatcher("big"));
  ASSERT_FALSE(rig.engine->StartWatcher("small"));
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(rig.clock.BlockUntilWaiters(2));
    const nlohmann::json st = WatcherStatusJSON(rig.engine->GetWatcherStatus("big"));
    EXPECT_EQ(st.value("state", ""), "waiting") << "step " << i << ": " << st.dump();
    EXPECT_EQ(st.value("waitingReason", ""), "too_large") << "step " << i << ": " << st.dump();
    EXPECT_EQ(st.value("consecutiveErrors", -1), 0) << st.dump();
    if (i > 0) {
      EXPECT_EQ(rig.engine->GetWatcherStatus("small").State, "running") << "step " << i;
    }
    rig.clock.Advance(std::chrono::seconds(7));
  }
  auto tried = rig.engine->TestWatcher(big, "");
  ASSERT_FALSE(tried) << "a test run answered " << tried->Status;
  EXPECT_EQ(tried.error().Message(),
            "the watched area (160x50) is too large to keep in memory: watch a smaller part of the game's window, or "
            "make the window smaller");
  widen(0);
  bool ran = false;
  for (int i = 0; i < 3 && !ran; ++i) {
    ASSERT_TRUE(rig.clock.BlockUntilWaiters(2));
    rig.clock.Advance(std::chrono::seconds(7));
    ASSERT_TRUE(rig.clock.BlockUntilWaiters(2));
    ran = rig.engine->GetWatcherStatus("big").State == "running";
  }
  EXPECT_TRUE(ran) << "still " << WatcherStatusJSON(rig.engine->GetWatcherStatus("big")).dump();
  EXPECT_TRUE(rig.engine->TestWatcher(big, ""));
}

// Waiting for its area to fit, a watcher does not read its area (a whole window, maybe) at every
// poll only to find it too large again: it reads again once its window is listed otherwise (and
// now and then in any case), and then runs at once.
TEST(WatcherEngine, AWatcherWaitingForItsAreaToFitReadsItOnlyOnceItsWindowChanges) {
  Rig rig({}, nullptr, 30000);
  rig.window->SetSize(320, 100);  // its half: 160 x 50, 32000 bytes
  rig.profiles->Put("p1", {AreaWatcher("big")});
  ASSERT_TRUE(rig.engine->GetWatchers("p1"));
  ASSERT_FALSE(rig.engine->StartWatcher("big"));
  auto reads = [&] {
    std::lock_guard lk(rig.screen->mu);
    return rig.screen->captures;
  };
  auto reason = [&] { return WatcherStatusJSON(rig.engine->GetWatcherStatus("big")).value("waitingReason", ""); };
  ASSERT_TRUE(rig.clock.BlockUntilWaiters(1));
  ASSERT_EQ(reason(), "too_large");
  const int before = reads();
  for (int i = 0; i < 7; ++i) {
    rig.Tick(std::chrono::seconds(7));
    ASSERT_TRUE(rig.clock.BlockUntilWaiters(1));
    EXPECT_EQ(reason(), "too_large") << "poll " << i;
  }
  EXPECT_LE(reads() - before, 1) << "polls of an unchanged window read its area again";
  rig.window->SetSize(200, 100);
  rig.Tick(std::chrono::seconds(7));
  ASSERT_TRUE(rig.clock.BlockUntilWaiters(1));
  EXPECT_EQ(rig.engine->GetWatcherStatus("big").State, "running") << WatcherStatusJSON(rig.engine->GetWatcherStatus("big")).dump();
}

TEST(WatcherEngine, TestSessionsKeepTheirMemoryForFiveMinutes) {
  Rig rig;
  engine::WatcherConfig w = AreaWatcher("w1");
  auto first = rig.engine->TestWatcher(w, "  ");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(std::regex_match(first->SessionID, std::regex("watcher-test-watcher-[0-9a-f]{32}")));
  EXPECT_EQ(first->Status, "waiting_for_second_frame");
  EXPECT_EQ(rig.engine->TestWatcher(w, first->SessionID)->Status, "no_change");
  engine::WatcherConfig other = AreaWatcher("w9");
  EXPECT_EQ(rig.engine->TestWatcher(other, first->SessionID)->Status, "waiting_for_second_frame");
  EXPECT_EQ(rig.engine->TestWatcher(other, first->SessionID)->Status, "no_change");
  rig.clock.Advance(std::chrono::seconds(300));
  EXPECT_EQ(rig.engine->TestWatcher(other, first->SessionID)->Status, "waiting_for_second_frame");
  // No more than sixteen sessions are kept: past that, the one stepped longest ago goes.
  for (int i = 0; i <= 16; ++i) {
    rig.clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(rig.engine->TestWatcher(w, "s" + std::to_string(i))->Status, "waiting_for_second_frame") << i;
  }
  EXPECT_EQ(rig.engine->TestWatcher(w, "s16")->Status, "no_change");
  EXPECT_EQ(rig.engine->TestWatcher(w, "s0")->Status, "waiting_for_second_frame");
  w.Frequency = 10;
  EXPECT_EQ(rig.engine->TestWatcher(w, "s").error().Message(), "watcher interval must be at least 5000 milliseconds");
  EXPECT_TRUE(rig.events.All().empty());  // a test sends nothing
}

}  // namespace
}  // namespace ombrel::vision
