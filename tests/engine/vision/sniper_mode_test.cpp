// Focus capture against the fake gateway: the question sent, the answer or the apology spoken
// and recorded, the quick box around the cursor, the overlay's prompt hand-over and hints, and
// a cancel during the analysis that publishes nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

#include "base/errors/error_mark.h"
#include "base/http/http_client.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/vision/sniper_mode.h"
#include "engine/vision/vision_gateway_client.h"

namespace ombrel::vision {
namespace {

using namespace std::chrono_literals;
using gateway::testing::FakeGateway;

class Tokens final : public gateway::TokenProvider, public UserIDSource {
 public:
  std::string GetUserID() override { return "user-1"; }
  std::string AccessToken() override { return "tok"; }
  base::Result<std::string> RefreshToken() override { return base::Failf("no refresh"); }
};

class Displays final : public engine::ScreenCaptureProvider {
 public:
  std::vector<engine::Rect> displays{{0, 0, 1920, 1080}};
  base::Result<engine::Image> CaptureFullScreen() override { return base::Failf("unused"); }
  base::Result<engine::Image> CaptureRegion(const engine::Rect&) override { return base::Failf("unused"); }
  base::Result<std::vector<engine::Rect>> GetDisplayBounds() override { return displays; }
};

// Records what was said; Wait gives the n-th line.
class Speech final : public TTSService {
 public:
  base::Error Cancel() override {
    std::lock_guard lk(mu);
    ++cancels;
    return {};
  }
  base::Error Speak(const std::string& text) override {
    std::lock_guard lk(mu);
    said.push_back(text);
    cv.notify_all();
    return {};
  }
  std::optional<std::string> Wait(size_t n, std::chrono::milliseconds d = 5s) {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, d, [&] { return said.size() >= n; })) return std::nullopt;
    return said[n - 1];
  }
  size_t Count() {
    std::lock_guard lk(mu);
    return said.size();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> said;
  int cancels = 0;
};

class Log final : public engine::VisualActionLogger {
 public:
  void AppendVisual(const engine::ActionLogEntry& e, const std::vector<engine::VisualLogImage>& images) override {
    std::lock_guard lk(mu);
    entries.push_back(e);
    imageCounts.push_back(images.size());
  }
  std::string CurrentOwnerID() override { return "owner-1"; }
  std::vector<engine::ActionLogEntry> Entries() {
    std::lock_guard lk(mu);
    return entries;
  }
  std::mutex mu;
  std::vector<engine::ActionLogEntry> entries;
  std::vector<size_t> imageCounts;
};

// A prompt-aware overlay that answers with a scripted selection once released, or not
// confirmed on Cancel.
class Overlay final : public RegionOverlay, public promptAwareRegionOverlay, public confirmableRegionOverlay {
 public:
  base::Error Cancel() override {
    std::lock_guard lk(mu);
    cancelled = true;
    cv.notify_all();
    return {};
  }
  base::Result<RegionSelection> SelectRegion(const engine::Rect& d) override { return SelectRegionWithPrompt(d, false); }
  base::Result<RegionSelection> SelectRegionWithPrompt(const engine::Rect&, bool) override {
    std::unique_lock lk(mu);
    open = true;
    cv.notify_all();
    cv.wait(lk, [&] { return confirmed || cancelled; });
    open = false;
    if (cancelled) return RegionSelection{};
    return RegionSelection{true, {100, 100, 200, 100}};
  }
  void SetPromptReady(bool r) override {
    std::lock_guard lk(mu);
    promptReady = r;
  }
  bool ConfirmSelection() override {
    std::lock_guard lk(mu);
    confirmed = true;
    cv.notify_all();
    return true;
  }
  bool SelectionActive() override {
    std::lock_guard lk(mu);
    return open;
  }
  bool WaitOpen() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return open; });
  }
  // The handler cancels from its operation's thread, possibly after it stops awaiting a prompt.
  bool WaitCancelled() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return cancelled; });
  }
  bool PromptReady() {
    std::lock_guard lk(mu);
    return promptReady;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool open = false, confirmed = false, cancelled = false, promptReady = false;
};

Image windowImage() {
  Image img;
  img.Width = 400;
  img.Height = 300;
  img.Pixels.assign(static_cast<size_t>(img.Width * img.Height * 4), 0x80);
  return img;
}

struct Rig {
  FakeGateway gw;
  std::shared_ptr<Speech> tts = std::make_shared<Speech>();
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<Overlay> overlay = std::make_shared<Overlay>();
  std::shared_ptr<Displays> displays = std::make_shared<Displays>();
  std::vector<engine::Rect> flashed;
  std::vector<engine::Rect> captured;
  std::unique_ptr<SniperModeHandler> h;
  base::Error hookError;

  explicit Rig(std::string mode = "quick-capture") {
    SniperDeps d;
    d.captureProvider = displays;
    d.gatewayClient = FocusGatewayOf(std::make_shared<VisionGatewayHTTPClient>(
        gw.url(), std::make_shared<Tokens>(), nullptr, nullptr, std::make_shared<base::HttpClient>()));
    d.tts = tts;
    d.overlay = overlay;
    d.cursor = [] { return std::pair<int64_t, int64_t>{1900, 1070}; };
    d.flashPause = 10ms;
    h = std::make_unique<SniperModeHandler>(d);
    h->SetConfig({mode, 400, 400});
    h->SetFlashPreview([this](const engine::Rect& r) { flashed.push_back(r); });
    h->SetActionLogger(log);
    h->SetFocusContextCapture(
        [this](const engine::Rect& r) -> base::Result<FocusContextCapture> {
          captured.push_back(r);
          if (hookError) return base::Fail(hookError);
          return FocusContextCapture{windowImage(), {10, 20}, {110, 70}};
        },
        nullptr);
    gw.Script("/vision", {{200, R"({"type":"analysis","content":"  A map of the north.  "})"}});
  }
  void Press(bool flag, const std::string& words) {
    h->HandleDoublePress(flag, std::span(reinterpret_cast<const uint8_t*>(words.data()), words.size()));
  }
  nlohmann::json SentBody() { return nlohmann::json::parse(gw.Exchanges().at(0).body); }
};

TEST(SniperPrompt, QuestionsAndQuickBoxes) {
  struct {
    bool flag;
    const char* words;
    const char* want;
  } prompts[] = {
      {false, "", "What is in this region?"},       {false, "show me the map", "What is in this region?"},
      {true, "  show me the map ", "What is show me the map"}, {true, "What's this", "What's this"},
      {true, "whatever", "whatever"},               {true, "wha", "What is wha"},
      {true, "   ", "What is in this region?"},
  };
  for (const auto& p : prompts) EXPECT_EQ(buildSniperPrompt(p.flag, p.words), p.want) << p.words;

  const engine::Rect display{0, 0, 1920, 1080};
  struct {
    int64_t cx, cy, w, h;
    engine::Rect d, want;
  } boxes[] = {
      {10, 10, 400, 400, display, {0, 0, 400, 400}},        {1900, 1070, 400, 400, display, {1520, 680, 400, 400}},
      {10, 10, 400, 400, {}, {-190, -190, 400, 400}},      {960, 540, 0, -5, display, {760, 340, 400, 400}},
      {50, 50, 3000, 100, display, {0, 0, 3000, 100}},  // wider than the display: pinned left
  };
  for (const auto& b : boxes) {
    engine::Rect r = quickCaptureRect(b.cx, b.cy, b.w, b.h, b.d);
    EXPECT_EQ(r.X, b.want.X) << b.cx;
    EXPECT_EQ(r.Y, b.want.Y) << b.cy;
    EXPECT_EQ(r.Width, b.want.Width);
    EXPECT_EQ(r.Height, b.want.Height);
  }
  // The stage is the error's kind, not its words: a cloud answer that reads like a stage is
  // still the analysis failing.
  const base::Error x = base::Error::New("x");
  EXPECT_EQ(focusCaptureErrorCategory(base::Mark(base::Wrap(x, "capture focus context"), ErrFocusCaptureStage())),
            "capture_failed");
  EXPECT_EQ(focusCaptureErrorCategory(base::Mark(base::Wrap(x, "preprocess"), ErrFocusPreprocessStage())),
            "preprocess_failed");
  EXPECT_EQ(focusCaptureErrorCategory(base::Mark(base::Wrap(x, "encode image"), ErrFocusEncodeStage())),
            "encode_failed");
  EXPECT_EQ(focusCaptureErrorCategory(base::Wrap(base::Mark(x, ErrFocusEncodeStage()), "outer")), "encode_failed");
  EXPECT_EQ(focusCaptureErrorCategory(base::Error::New("vision: 500")), "analysis_failed");
  EXPECT_EQ(focusCaptureErrorCategory(base::Error::New("preprocess: from the cloud")), "analysis_failed");
  EXPECT_EQ(focusCaptureErrorCategory({}), "");
}

TEST(SniperMode, QuickCaptureAsksTheGatewayAndSpeaksTheAnswer) {
  Rig rig;
  rig.Press(true, "show me the map");
  ASSERT_EQ(rig.tts->Wait(1), "A map of the north.");
  auto body = rig.SentBody();
  EXPECT_EQ(body["prompt"], "What is show me the map");
  EXPECT_EQ(body["imagePresentation"], "focus_context_composite_v1");
  EXPECT_EQ(body["context"]["watcherType"], "sniper");
  EXPECT_EQ(body["lookup_capability"], 1);
  ASSERT_EQ(rig.flashed.size(), 1u);
  EXPECT_EQ(rig.flashed[0].X, 1520);
  EXPECT_EQ(rig.flashed[0].Y, 680);
  ASSERT_EQ(rig.captured.size(), 1u);
  EXPECT_EQ(rig.captured[0].X, 1520);
  auto entries = rig.log->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Kind, "vision");
  EXPECT_EQ(entries[0].OwnerID, "owner-1");
  EXPECT_EQ(entries[0].Phrase, "show me the map");
  EXPECT_TRUE(entries[0].Success);
  EXPECT_EQ(entries[0].Visual->Status, "completed");
  EXPECT_EQ(entries[0].Visual->Mode, "quick-capture");
  EXPECT_EQ(rig.log->imageCounts[0], 1u);
}

TEST(SniperMode, FailuresAreApologisedForAndRecorded) {
  struct {
    const char* name;
    int status;
    const char* hookError;
    const char* category;
  } cases[] = {
      {"gateway error", 500, nullptr, "analysis_failed"},
      {"window outside", 200, "selected area is not inside a linked active-profile game window", "capture_failed"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.gw.Script("/vision", {{c.status, R"({"error":"boom"})"}});
    if (c.hookError) rig.hookError = base::Error::New(c.hookError);
    rig.Press(false, "");
    ASSERT_EQ(rig.tts->Wait(1), "Sorry, I couldn't analyse that") << c.name;
    auto entries = rig.log->Entries();
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_FALSE(entries[0].Success);
    EXPECT_EQ(entries[0].Visual->Status, "failed");
    EXPECT_EQ(entries[0].Visual->ErrorCategory, c.category) << c.name;
    EXPECT_EQ(entries[0].Visual->Prompt, "What is in this region?");
  }
}

TEST(SniperMode, CancelDuringTheAnalysisSaysAndRecordsNothing) {
  Rig rig;
  rig.gw.Script("/vision", {{200, R"({"type":"analysis","content":"late"})", {}, 800ms}});
  rig.Press(true, "what is that");
  for (int i = 0; i < 200 && rig.gw.Exchanges().empty(); ++i) std::this_thread::sleep_for(10ms);
  rig.h->Cancel();
  EXPECT_FALSE(rig.tts->Wait(1, 1500ms));
  EXPECT_TRUE(rig.log->Entries().empty());
  EXPECT_GE(rig.tts->cancels, 1);
  // A new operation may start once the state is clear.
  rig.gw.Script("/vision", {{200, R"({"type":"analysis","content":"again"})"}});
  rig.Press(true, "what now");
  EXPECT_EQ(rig.tts->Wait(1), "again");
}

TEST(SniperMode, APressDuringAQuickCaptureCancelsItAndStartsNothing) {
  Rig rig;
  rig.gw.Script("/vision", {{200, R"({"type":"analysis","content":"late"})", {}, 800ms}});
  rig.Press(false, "");
  for (int i = 0; i < 200 && rig.gw.Exchanges().empty(); ++i) std::this_thread::sleep_for(10ms);
  rig.Press(true, "what is this");
  EXPECT_FALSE(rig.tts->Wait(1, 1500ms));
  EXPECT_EQ(rig.gw.Exchanges().size(), 1u);
}

TEST(SniperMode, OverlayWaitsForItsPromptWithHints) {
  Rig rig("overlay");
  rig.Press(true, "");
  ASSERT_TRUE(rig.overlay->WaitOpen());
  EXPECT_TRUE(rig.h->AwaitingPrompt());
  EXPECT_TRUE(rig.h->SelectionActive());
  rig.h->FinishPromptCapture();  // a recording without words, during the selection
  EXPECT_TRUE(rig.h->ConfirmSelection());
  ASSERT_EQ(rig.tts->Wait(1), "Hold PTT or the Focus Capture key and tell Ombrel what to analyse");
  rig.h->FinishPromptCapture();  // and again while waiting
  ASSERT_EQ(rig.tts->Wait(2), "Hold PTT or the Focus Capture key and tell Ombrel what to analyse");
  rig.Press(true, " show me the map ");
  ASSERT_EQ(rig.tts->Wait(3), "A map of the north.");
  EXPECT_TRUE(rig.overlay->PromptReady());
  EXPECT_EQ(rig.SentBody()["prompt"], "What is show me the map");
  ASSERT_EQ(rig.captured.size(), 1u);
  EXPECT_EQ(rig.captured[0].X, 100);
  EXPECT_EQ(rig.log->Entries().at(0).Visual->Mode, "overlay");
}

TEST(SniperMode, APressWithoutWordsWhileAwaitingCancelsTheOverlay) {
  Rig rig("overlay");
  rig.Press(true, "");
  ASSERT_TRUE(rig.overlay->WaitOpen());
  rig.Press(true, "");
  for (int i = 0; i < 200 && rig.h->AwaitingPrompt(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(rig.h->AwaitingPrompt());
  EXPECT_TRUE(rig.overlay->WaitCancelled());
  EXPECT_EQ(rig.tts->Count(), 0u);
  EXPECT_TRUE(rig.gw.Exchanges().empty());
}

}  // namespace
}  // namespace ombrel::vision
