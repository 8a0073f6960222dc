// The detectors on frames made in memory: the area threshold and its settling, the OCR text
// change, the advanced acceptance and trigger rules and the gate in front of the cloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/vision/watcher/held_frames.h"
#include "engine/vision/watcher/watcher_detectors.h"

namespace ombrel::vision {
namespace {

// A grey texture (so that its hash has structure), with the first `changed` pixels
// (row-major) made white.
Image Frame(int changed, int64_t w = 100, int64_t h = 100) {
  Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 255), 0, 0};
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const double v = 100 + 50 * std::sin(x / 7.0) * std::cos(y / 5.0) + 30 * std::sin((x + 2 * y) / 11.0);
      for (int c = 0; c < 3; ++c) img.Pixels[static_cast<size_t>((y * w + x) * 4 + c)] = static_cast<uint8_t>(v);
    }
  }
  for (int i = 0; i < changed; ++i) {
    for (int c = 0; c < 3; ++c) img.Pixels[static_cast<size_t>(i * 4 + c)] = 255;
  }
  return img;
}

TEST(AreaDetector, ThresholdIsInclusiveAndTheLatchSettlesAfterTwoQuietFrames) {
  struct Case {
    int changed;
    bool fires;
  };
  for (Case c : {Case{1000, true}, Case{999, false}}) {  // 10 % and 9.99 % at T 10
    basicAreaState s;
    Image before = Frame(0), after = Frame(c.changed);
    ASSERT_TRUE(evaluateBasicAreaChange(s, &before, 10));
    auto r = evaluateBasicAreaChange(s, &after, 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, c.fires) << c.changed;
  }
  basicAreaState s;
  // A watcher holds one frame between cycles whatever its phase: each is a whole region's pixels.
  auto held = [&s] { return int(s.stableReference != nullptr) + int(s.lastSample != nullptr); };
  Image base = Frame(0);
  ASSERT_TRUE(evaluateBasicAreaChange(s, &base, 10));
  EXPECT_EQ(held(), 1);
  Image moved = Frame(2000);
  EXPECT_TRUE(evaluateBasicAreaChange(s, &moved, 10)->first);
  ASSERT_TRUE(s.latched);
  EXPECT_EQ(held(), 1);
  // 5 % against the last sample (T/2) resets the count; two frames of 4.9 % each settle it.
  Image five = Frame(2500);
  EXPECT_FALSE(evaluateBasicAreaChange(s, &five, 10)->first);
  EXPECT_EQ(s.settledSamples, 0);
  Image a = Frame(2990), b = Frame(3480);
  EXPECT_FALSE(evaluateBasicAreaChange(s, &a, 10)->first);
  EXPECT_EQ(s.settledSamples, 1);
  EXPECT_FALSE(evaluateBasicAreaChange(s, &b, 10)->first);
  EXPECT_FALSE(s.latched);
  EXPECT_EQ(held(), 1);
  EXPECT_EQ(s.stableReference->Pixels, b.Pixels);
  // The new reference: the same frame again is no change.
  EXPECT_FALSE(evaluateBasicAreaChange(s, &b, 10)->first);

  basicAreaState bad;
  EXPECT_EQ(evaluateBasicAreaChange(bad, &base, 0).error().Message(),
            "basic area threshold must be greater than 0 and at most 100");
  EXPECT_EQ(evaluateBasicAreaChange(bad, nullptr, 10).error().Message(), "basic area image is required");
}

// All watchers' kept frames within one budget: a first frame without room is not kept (that
// watcher compares nothing yet and tries again), pixels kept already cost nothing more, and a
// watcher whose next frame has no room starts afresh.
TEST(AreaDetector, TheFramesAllWatchersKeepStayWithinOneBudget) {
  const size_t frame = Frame(0).Pixels.size(), budget = HeldFrameBytes() + 2 * frame;
  std::vector<basicAreaState> watchers(4);
  std::vector<Image> firsts{Frame(10), Frame(20), Frame(30), Frame(10)};
  for (size_t i = 0; i < watchers.size(); ++i) {
    auto r = evaluateBasicAreaChange(watchers[i], &firsts[i], 10, budget);
    ASSERT_TRUE(r) << i;
    EXPECT_FALSE(r->first) << i;
  }
  EXPECT_TRUE(watchers[0].HasReference());
  EXPECT_TRUE(watchers[1].HasReference());
  EXPECT_FALSE(watchers[2].HasReference()) << "a third frame past a budget of two";
  EXPECT_TRUE(watchers[3].HasReference()) << "the same pixels as the first watcher's";
  EXPECT_LE(HeldFrameBytes(), budget);
  // A change of the first watcher's area: its reference is still the fourth's, so there is no
  // room for the changed sample. The change is told, and the watcher starts afresh.
  Image changed = Frame(4000);
  EXPECT_TRUE(evaluateBasicAreaChange(watchers[0], &changed, 10, budget)->first);
  EXPECT_FALSE(watchers[0].HasReference());
  EXPECT_LE(HeldFrameBytes(), budget);
  // Unbounded, it latches and keeps the sample.
  basicAreaState unbounded;
  ASSERT_TRUE(evaluateBasicAreaChange(unbounded, &firsts[0], 10));
  EXPECT_TRUE(evaluateBasicAreaChange(unbounded, &changed, 10)->first);
  EXPECT_TRUE(unbounded.latched);
  unbounded = {};
  // Room again once a watcher lets its frame go: the third keeps its first frame now.
  watchers[1] = {};
  ASSERT_TRUE(evaluateBasicAreaChange(watchers[2], &firsts[2], 10, budget));
  EXPECT_TRUE(watchers[2].HasReference());
  EXPECT_LE(HeldFrameBytes(), budget);
}

// Three watchers of a still scene, each its own pixels, under a budget with room for two
// frames: the one without room says so and waits its turn; the room goes round, so each compares
// frames within a few rounds, and the kept frames never pass the budget. A watcher that goes
// leaves the queue, and frames taken without a place in it do not jump it.
TEST(AreaDetector, UnderABudgetTheRoomGoesRoundTheWatchersOfAStillScene) {
  const size_t frame = Frame(0).Pixels.size(), budget = HeldFrameBytes() + 2 * frame + frame / 2;
  std::vector<basicAreaState> watchers(3);
  for (auto& w : watchers) w.claim = NewFrameClaim();
  const std::vector<Image> scene{Frame(10), Frame(20), Frame(30)};
  std::vector<int> compared(3, 0), waited(3, 0);
  for (int round = 0; round < 4 * kFrameTurnSteps; ++round) {
    for (size_t i = 0; i < watchers.size(); ++i) {
      const bool had = watchers[i].HasReference();
      auto r = evaluateBasicAreaChange(watchers[i], &scene[i], 10, budget);
      ASSERT_TRUE(r) << i;
      EXPECT_FALSE(r->first) << "a still scene, watcher " << i << " round " << round;
      compared[i] += had;
      waited[i] += watchers[i].noRoom;
      EXPECT_EQ(watchers[i].noRoom, WaitsForFrameRoom(*watchers[i].claim)) << i;
      EXPECT_LE(HeldFrameBytes(), budget);
    }
  }
  for (size_t i = 0; i < watchers.size(); ++i) {
    EXPECT_GE(compared[i], kFrameTurnSteps) << "watcher " << i << " compared " << compared[i] << " times";
    EXPECT_GT(waited[i], 0) << "watcher " << i << " never gave its room up";
  }
  // A watcher keeping room stops: the room is the waiting one's, and free for others once that
  // one stops too.
  auto waiting = std::ranges::find_if(watchers, [](const basicAreaState& w) { return w.noRoom; });
  auto holder = std::ranges::find_if(watchers, [](const basicAreaState& w) { return w.HasReference(); });
  ASSERT_NE(waiting, watchers.end());
  ASSERT_NE(holder, watchers.end());
  *holder = {};
  EXPECT_FALSE(HoldFrame(Frame(40), budget)) << "taken past the one that waits";
  waiting->claim.reset();
  EXPECT_TRUE(HoldFrame(Frame(40), budget));
}

TEST(AreaDetector, WatchersThatSawTheSamePixelsKeepOneCopyOfThem) {
  // Five watchers of one window read in one cycle, then the window changes for all but the last.
  std::vector<basicAreaState> watchers(5);
  for (auto& s : watchers) {
    Image base = Frame(0);  // each its own read
    ASSERT_TRUE(evaluateBasicAreaChange(s, &base, 10));
  }
  for (auto& s : watchers) EXPECT_EQ(s.stableReference.get(), watchers[0].stableReference.get());
  for (size_t i = 0; i + 1 < watchers.size(); ++i) {
    Image moved = Frame(3000);
    ASSERT_TRUE(evaluateBasicAreaChange(watchers[i], &moved, 10)->first);
  }
  EXPECT_EQ(watchers[3].lastSample.get(), watchers[0].lastSample.get());
  // Different pixels are never taken for each other, and a frame let go is not kept alive.
  EXPECT_NE(watchers[4].stableReference.get(), watchers[0].lastSample.get());
  EXPECT_EQ(watchers[4].stableReference->Pixels, Frame(0).Pixels);
  EXPECT_EQ(watchers[0].lastSample->Pixels, Frame(3000).Pixels);
  EXPECT_EQ(watchers[4].stableReference.use_count(), 1);
}

TEST(AreaDetector, ARegionThatGrewFailsAndKeepsItsMemory) {
  engine::WatcherConfig cfg;
  cfg.Detector.Kind = "basic_area_change";
  cfg.Detector.ChangeThreshold = 10;
  cfg.Result.SpeechMode = "none";
  watcherEvaluationState s;
  auto first = evaluateWatcherFrame({}, Frame(0, 200, 100), std::nullopt, "", s, cfg);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, "waiting_for_second_frame");
  EXPECT_EQ(evaluateWatcherFrame({}, Frame(0, 200, 100), std::nullopt, "", s, cfg)->status, "no_change");
  for (int i = 0; i < 2; ++i) {
    auto grown = evaluateWatcherFrame({}, Frame(0, 210, 100), std::nullopt, "", s, cfg);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().Message(), "watcher image bounds differ: previous=(0,0)-(200,100) current=(0,0)-(210,100)");
  }
  auto fired = evaluateWatcherFrame({}, Frame(5000, 200, 100), std::nullopt, "", s, cfg);
  EXPECT_EQ(fired->status, "would_trigger");
  EXPECT_EQ(fired->result, "Area changed");
}

// Failing on a frame of another size (its window resized), a watcher compares nothing: it gives
// its room to one waiting for it, and still fails the same way, until a frame of its old size
// starts it afresh.
TEST(AreaDetector, AWatcherFailingOnAResizedAreaGivesItsRoomToOneThatWaits) {
  const Image old = Frame(0, 200, 100), resized = Frame(0, 210, 100), other = Frame(10, 200, 100);
  const size_t budget = HeldFrameBytes() + old.Pixels.size() + old.Pixels.size() / 2;
  basicAreaState failing, waiting;
  failing.claim = NewFrameClaim();
  waiting.claim = NewFrameClaim();
  ASSERT_TRUE(evaluateBasicAreaChange(failing, &old, 10, budget));
  ASSERT_TRUE(evaluateBasicAreaChange(waiting, &other, 10, budget));
  ASSERT_TRUE(waiting.noRoom);
  const char* differ = "watcher image bounds differ: previous=(0,0)-(200,100) current=(0,0)-(210,100)";
  for (int i = 0; i < 3; ++i) {
    auto r = evaluateBasicAreaChange(failing, &resized, 10, budget);
    ASSERT_FALSE(r) << "step " << i;
    EXPECT_EQ(r.error().Message(), differ) << "step " << i;
    if (i == 0) {
      ASSERT_TRUE(evaluateBasicAreaChange(waiting, &other, 10, budget));
      EXPECT_FALSE(waiting.noRoom) << "the one waiting was not given the failing one's room";
      EXPECT_TRUE(waiting.HasReference());
    }
    EXPECT_LE(HeldFrameBytes(), budget);
  }
  waiting = {};
  auto back = evaluateBasicAreaChange(failing, &old, 10, budget);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_TRUE(failing.HasReference()) << "its old size again starts it afresh";
}

class ScriptedOCR final : public engine::OCRProvider {
 public:
  std::vector<std::string> texts;
  size_t next = 0, calls = 0;
  base::Result<double> ExtractNumber(const base::Context&, const engine::Image&) override { return 0.0; }
  base::Result<engine::OCRResult> ExtractText(const base::Context&, const engine::Image&) override {
    ++calls;
    engine::OCRResult r;
    r.Text = texts[std::min(next++, texts.size() - 1)];
    return r;
  }
};

TEST(OCRDetector, TriggersOnTheNormalisedTextOnly) {
  engine::WatcherConfig cfg;
  cfg.Detector.Kind = "basic_ocr";
  cfg.Result.SpeechMode = "detected_text";
  auto ocr = std::make_shared<ScriptedOCR>();
  ocr->texts = {"Low  Fuel", "low fuel", "  LOW FUEL! "};
  watcherEvaluationDeps deps{ocr, nullptr, nullptr, nullptr};
  watcherEvaluationState s;
  std::vector<std::pair<std::string, std::string>> got;
  for (int i = 0; i < 3; ++i) {
    auto r = evaluateWatcherFrame(deps, Frame(0), std::nullopt, "", s, cfg);
    ASSERT_TRUE(r);
    got.emplace_back(r->status, r->result);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"waiting_for_second_frame", ""}, {"no_change", ""}, {"would_trigger", "LOW FUEL!"}}));
  // Fixed speech: the fixed text instead of the reading.
  cfg.Result.SpeechMode = "fixed";
  cfg.Result.FixedText = " Fuel! ";
  ocr->texts = {"", "", "42"};
  ocr->next = 0;
  watcherEvaluationState empty;
  EXPECT_EQ(evaluateWatcherFrame(deps, Frame(0), std::nullopt, "", empty, cfg)->status, "waiting_for_second_frame");
  EXPECT_EQ(evaluateWatcherFrame(deps, Frame(0), std::nullopt, "", empty, cfg)->status, "no_change");
  auto r = evaluateWatcherFrame(deps, Frame(0), std::nullopt, "", empty, cfg);
  EXPECT_EQ(r->status, "would_trigger");
  EXPECT_EQ(r->result, "Fuel!");
  EXPECT_EQ(evaluateWatcherFrame({}, Frame(0), std::nullopt, "", empty, cfg).error().Message(),
            "OCR provider not configured");
}

TEST(AdvancedDetector, AcceptanceRules) {
  auto answer = [](double conf, bool active, std::string state, std::string content) {
    engine::VisionResponse r;
    r.Confidence = conf;
    r.Active = active;
    r.State = std::move(state);
    r.Content = std::move(content);
    return r;
  };
  struct Case {
    engine::VisionResponse a;
    bool accepted;
  };
  const Case cases[] = {
      {answer(0.7, true, "low", "Fuel low"), true},
      {answer(1.0, false, "", ""), true},
      {answer(0.69, true, "low", "Fuel low"), false},
      {answer(1.01, true, "low", "Fuel low"), false},
      {answer(std::nan(""), true, "low", "Fuel low"), false},
      {answer(0.9, false, "", std::string(500, 'x')), true},
      {answer(0.9, false, "", std::string(501, 'x')), false},
      {answer(0.9, false, std::string(161, 's'), ""), false},
      {answer(0.9, true, "  ", "Fuel low"), false},
      {answer(0.9, true, "low", ""), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(validAdvancedSemanticState(cases[i].a), cases[i].accepted) << i;
  }
}

TEST(AdvancedDetector, TriggerRule) {
  using S = engine::WatcherSemanticState;
  const S inactive{false, "", "", 0.9}, low{true, "low", "Fuel low", 0.9}, empty{true, "empty", "Fuel empty", 0.9};
  EXPECT_FALSE(applyAdvancedObservation(std::nullopt, low, false, false));  // the baseline
  EXPECT_TRUE(applyAdvancedObservation(inactive, low, false, false));
  EXPECT_FALSE(applyAdvancedObservation(low, low, true, true));
  EXPECT_TRUE(applyAdvancedObservation(low, empty, true, true));
  EXPECT_FALSE(applyAdvancedObservation(low, empty, false, true));
  EXPECT_FALSE(applyAdvancedObservation(low, empty, true, false));
  EXPECT_FALSE(applyAdvancedObservation(low, inactive, true, true));
}

class ScriptedVision final : public engine::VisionClient {
 public:
  std::vector<engine::VisionResponse> answers;
  std::vector<engine::VisionRequest> requests;
  base::Result<engine::VisionResponse> AnalyzeVision(const base::Context&, const engine::VisionRequest& r) override {
    requests.push_back(r);
    return answers[std::min(requests.size() - 1, answers.size() - 1)];
  }
};

TEST(AdvancedDetector, AsksTheCloudOnlyOnMaterialChangeAndBaselinesTheFirstAnswer) {
  engine::WatcherConfig cfg;
  cfg.ID = "w";
  cfg.ProfileID = "p";
  cfg.Detector.Kind = "advanced";
  cfg.Detector.Intent = " fuel low? ";
  auto vision = std::make_shared<ScriptedVision>();
  engine::VisionResponse on;
  on.Confidence = 0.9;
  on.Active = true;
  on.State = "low";
  on.Content = " Fuel is low ";
  engine::VisionResponse off;
  off.Confidence = 0.9;
  vision->answers = {on, off, on};
  watcherEvaluationDeps deps{nullptr, vision, nullptr, nullptr};
  watcherEvaluationState s;
  auto first = evaluateWatcherFrame(deps, Frame(0), std::nullopt, "", s, cfg);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->status, "observed");
  EXPECT_TRUE(first->active);
  EXPECT_EQ(vision->requests[0].Prompt, "fuel low?");
  EXPECT_FALSE(vision->requests[0].Compare);
  // The same frame, and one with a few pixels changed: no request.
  EXPECT_EQ(evaluateWatcherFrame(deps, Frame(0), std::nullopt, "", s, cfg)->status, "no_change");
  {
    auto g = evaluateAdvancedGate(base::Context::Background(), &s.evidence, std::make_unique<Image>(Frame(10)).get(), nullptr);
    EXPECT_FALSE(g->material) << g->hashDistance << " " << g->changedPercent;
  }
  EXPECT_EQ(evaluateWatcherFrame(deps, Frame(10), std::nullopt, "", s, cfg)->status, "no_change");
  EXPECT_EQ(vision->requests.size(), 1u);
  EXPECT_EQ(evaluateWatcherFrame(deps, Frame(5000), std::nullopt, "", s, cfg)->status, "observed");
  EXPECT_TRUE(vision->requests[1].Compare);
  ASSERT_TRUE(vision->requests[1].PreviousState);
  EXPECT_TRUE(vision->requests[1].PreviousState->Active);
  auto fired = evaluateWatcherFrame(deps, Frame(0), std::nullopt, "", s, cfg);
  EXPECT_EQ(fired->status, "would_trigger");
  EXPECT_EQ(fired->result, "Fuel is low");
  EXPECT_EQ(evaluateWatcherFrame({}, Frame(0), std::nullopt, "", s, cfg).error().Message(),
            "vision gateway is required for an advanced watcher");
}

// Advanced watchers keep their pictures under the same budget as basic ones: four of a still
// scene, each its own pixels, with room for two. Those without room send nothing and wait their
// turn, in order; the room goes round all; back, a watcher takes its frame as its reference instead of
// asking the cloud again, so each asks once in all, as without a budget. Pictures larger than
// the whole budget can never be kept and are said so, unsent.
TEST(AdvancedDetector, ItsPicturesStayWithinTheBudgetAndWaitingSendsNothing) {
  engine::WatcherConfig cfg;
  cfg.ID = "w";
  cfg.Detector.Kind = "advanced";
  cfg.Detector.Intent = "fuel low?";
  engine::VisionResponse calm;
  calm.Confidence = 0.9;
  const std::vector<Image> selected{Frame(10), Frame(20), Frame(30), Frame(40)};
  const std::vector<Image> composite{Frame(1, 50, 50), Frame(2, 50, 50), Frame(3, 50, 50), Frame(4, 50, 50)};
  const size_t pictures = selected[0].Pixels.size() + composite[0].Pixels.size();
  const size_t budget = HeldFrameBytes() + 2 * pictures + pictures / 2;
  std::vector<std::shared_ptr<ScriptedVision>> vision(4);
  std::vector<watcherEvaluationState> states(4);
  std::vector<int> compared(4, 0), waited(4, 0);
  for (size_t i = 0; i < states.size(); ++i) {
    vision[i] = std::make_shared<ScriptedVision>();
    vision[i]->answers = {calm};
    states[i].basicArea.claim = NewFrameClaim();
  }
  for (int round = 0; round < 6 * kFrameTurnSteps; ++round) {
    for (size_t i = 0; i < states.size(); ++i) {
      watcherEvaluationDeps deps{nullptr, vision[i], nullptr, nullptr};
      deps.heldFrameBudget = budget;
      const size_t sent = vision[i]->requests.size();
      auto r = evaluateWatcherFrame(deps, selected[i], composite[i], "", states[i], cfg);
      ASSERT_TRUE(r) << r.error().Message();
      if (r->status == kWaitingForMemory) {
        ++waited[i];
        EXPECT_EQ(vision[i]->requests.size(), sent) << "sent while waiting for room, watcher " << i;
        EXPECT_TRUE(WaitsForFrameRoom(*states[i].basicArea.claim)) << i;
      }
      compared[i] += r->status == "no_change";
      EXPECT_LE(HeldFrameBytes(), budget) << "watcher " << i << " round " << round;
    }
  }
  for (size_t i = 0; i < states.size(); ++i) {
    EXPECT_GT(waited[i], 0) << "watcher " << i << " never gave its room up";
    EXPECT_GE(compared[i], kFrameTurnSteps) << "watcher " << i << " compared " << compared[i] << " times";
    EXPECT_EQ(vision[i]->requests.size(), 1u) << "watcher " << i << " asked again for a still scene";
  }
  states.clear();

  // Two waiting in turn: the first is served both its pictures once their room is free, though
  // the second still waits behind it.
  {
    const size_t room = HeldFrameBytes() + pictures + pictures / 2;
    auto blocker = HoldFrame(Frame(7, 100, 125), room);
    ASSERT_TRUE(blocker);
    auto first = NewFrameClaim(), second = NewFrameClaim();
    advancedEvidence a, b;
    EXPECT_FALSE(holdAdvancedEvidence(a, selected[0], composite[0], room, first.get()));
    EXPECT_FALSE(holdAdvancedEvidence(b, selected[1], composite[1], room, second.get()));
    blocker.reset();
    EXPECT_TRUE(holdAdvancedEvidence(a, selected[0], composite[0], room, first.get())) << "the first in turn not served";
    EXPECT_FALSE(WaitsForFrameRoom(*first));
    EXPECT_TRUE(WaitsForFrameRoom(*second));
  }

  watcherEvaluationDeps deps{nullptr, vision[0], nullptr, nullptr};
  deps.heldFrameBudget = selected[0].Pixels.size() + composite[0].Pixels.size() / 2;
  watcherEvaluationState big;
  big.basicArea.claim = NewFrameClaim();
  auto r = evaluateWatcherFrame(deps, selected[0], composite[0], "", big, cfg);
  ASSERT_FALSE(r) << r->status;
  EXPECT_TRUE(base::Is(r.error(), ErrWatchedAreaTooLarge()));
  EXPECT_EQ(r.error().Message(), "the watched area (100x100) is too large to keep in memory: watch a smaller part "
                                 "of the game's window, or make the window smaller");
  EXPECT_EQ(vision[0]->requests.size(), 1u);
  EXPECT_FALSE(WaitsForFrameRoom(*big.basicArea.claim)) << "queued for room that never comes";
}

}  // namespace
}  // namespace ombrel::vision
