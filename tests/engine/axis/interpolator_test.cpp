#include "engine/axis/interpolator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/concurrency/channel.h"
#include "base/time/fake_clock.h"
#include "engine/axis/easing.h"

namespace ombrel::axis {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

struct Write {
  uint64_t device, axis;
  int64_t value;
  bool operator==(const Write&) const = default;
};

// Hands every axis write to the test as it happens.
class FakeVJoy final : public engine::VJoyController {
 public:
  base::Channel<Write> writes{1024};
  base::Error fail;  // returned by every SetAxis when set

  base::Error SetAxis(uint64_t d, uint64_t a, int64_t v) override {
    if (fail) return fail;
    writes.TrySend(Write{d, a, v});
    return {};
  }
  base::Error Acquire(uint64_t) override { return {}; }
  bool Available() override { return true; }
  void Relinquish(uint64_t) override {}
  void RelinquishAll() override {}
  base::Error ResetDevice(uint64_t) override { return {}; }
  base::Error SetButton(uint64_t, uint64_t, bool) override { return {}; }

  // The next write, failing the test after a second of real time.
  std::optional<Write> Next() {
    auto w = writes.ReceiveFor(5s);
    if (!w) return std::nullopt;
    return *w;
  }
};

class FakeLease final : public engine::ActionExecutionScope {
 public:
  base::CancelableContext cc = base::WithCancel(base::Context::Background());
  base::Context Context() const override { return cc.ctx; }
  base::Error Input(const std::function<base::Error()>& send) override {
    if (base::Error e = cc.ctx.Err()) return e;
    return send();
  }
  void ReleaseFailed() override {}
};

class AxisRamp : public ::testing::Test {
 protected:
  // Advances one tick once the ramp waits on its ticker, and returns the write it makes.
  std::optional<Write> Tick() {
    EXPECT_TRUE(clock_.BlockUntilWaiters(1, 5s));
    clock_.Advance(kTick);
    return vjoy_->Next();
  }
  // Ticks until the ramp writes its target.
  std::vector<int64_t> RunTo(int64_t target, int max_ticks = 100) {
    std::vector<int64_t> values;
    for (int i = 0; i < max_ticks; ++i) {
      auto w = Tick();
      if (!w) break;
      values.push_back(w->value);
      if (w->value == target) break;
    }
    return values;
  }
  // Waits (real time) until the clock has exactly n waiters.
  bool WaitersBecome(size_t n) {
    for (int i = 0; i < 5000; ++i) {
      if (clock_.Waiters() == n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  base::FakeClock clock_;
  std::shared_ptr<FakeVJoy> vjoy_ = std::make_shared<FakeVJoy>();
  std::shared_ptr<Interpolator> interp_ = NewInterpolator(vjoy_, clock_);
};

TEST_F(AxisRamp, LinearHundredMillisecondRampFirstAndLastValues) {
  ASSERT_FALSE(interp_->Interpolate(1, 0x30, 1000, 100, "linear"));
  std::vector<int64_t> v = RunTo(1000);
  EXPECT_THAT(v, ElementsAre(160, 320, 480, 640, 800, 960, 1000));
  EXPECT_TRUE(WaitersBecome(0));  // the ramp has ended and its ticker is gone
  clock_.Advance(kTick * 5);
  EXPECT_EQ(vjoy_->writes.Size(), 0u);
}

TEST(Easing, Shapes) {
  EXPECT_DOUBLE_EQ(applyEasing("ease-in-out", 0, 1000, 0.5), 500);
  EXPECT_DOUBLE_EQ(applyEasing("ease-in-out", 0, 1000, 0.25), 125);
  EXPECT_DOUBLE_EQ(applyEasing("ease-in-out", 0, 1000, 0.75), 875);
  EXPECT_DOUBLE_EQ(applyEasing("ease-in", 0, 1000, 0.5), 250);
  EXPECT_DOUBLE_EQ(applyEasing("ease-out", 0, 1000, 0.5), 750);
  EXPECT_DOUBLE_EQ(applyEasing("bounce", 0, 1000, 0.1), 1000);
  EXPECT_DOUBLE_EQ(applyEasing("", 0, -7, 0.1), -7);
}

TEST_F(AxisRamp, NegativeTargetsTruncateTowardZero) {
  ASSERT_FALSE(interp_->Interpolate(1, 0x31, -1001, 100, "linear"));
  EXPECT_EQ(Tick()->value, -160);  // -160.16
}

TEST_F(AxisRamp, UnknownEasingWritesTheTargetAtTheFirstTick) {
  ASSERT_FALSE(interp_->Interpolate(2, 0x32, 700, 1000, "bounce"));
  EXPECT_THAT(RunTo(700), ElementsAre(700));
  EXPECT_TRUE(WaitersBecome(0));
}

TEST_F(AxisRamp, NewRampForTheSameAxisStopsTheOldOneAndStopEndsTheRest) {
  ASSERT_FALSE(interp_->Interpolate(1, 0x30, 1000, 1000, "linear"));
  EXPECT_EQ(Tick()->value, 16);
  ASSERT_FALSE(interp_->Interpolate(1, 0x30, 5000, 1000, "linear"));
  std::vector<int64_t> v;
  for (int i = 0; i < 3; ++i) v.push_back(Tick()->value);
  EXPECT_THAT(v, ElementsAre(80, 160, 240));  // the new ramp, from 0; never the old one's 32
  interp_->Stop();
  EXPECT_TRUE(WaitersBecome(0));
  clock_.Advance(kTick * 10);
  EXPECT_EQ(vjoy_->writes.Size(), 0u);
}

TEST_F(AxisRamp, TwoAxesRampIndependently) {
  ASSERT_FALSE(interp_->Interpolate(1, 0x30, 1000, 32, "linear"));
  ASSERT_TRUE(WaitersBecome(1));
  ASSERT_FALSE(interp_->Interpolate(1, 0x31, 2000, 32, "linear"));
  ASSERT_TRUE(WaitersBecome(2));
  std::vector<Write> got;
  for (int i = 0; i < 2; ++i) {
    clock_.Advance(kTick);
    got.push_back(*vjoy_->Next());
    got.push_back(*vjoy_->Next());
  }
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return std::tie(a.value, a.axis) < std::tie(b.value, b.axis); });
  EXPECT_EQ(got, (std::vector<Write>{{1, 0x30, 500}, {1, 0x30, 1000}, {1, 0x31, 1000},
                                     {1, 0x31, 2000}}));
}

TEST_F(AxisRamp, ImmediateWritesReturnTheControllersError) {
  vjoy_->fail = base::Error::New("vJoy device 1 does not expose axis 56");
  EXPECT_EQ(interp_->Interpolate(1, 0x38, 5, 0, "linear").Message(),
            "vJoy device 1 does not expose axis 56");
  EXPECT_EQ(interp_->SetImmediate(1, 0x38, 5).Message(), "vJoy device 1 does not expose axis 56");
  vjoy_->fail = {};
  ASSERT_FALSE(interp_->SetImmediate(1, 0x30, -3));
  EXPECT_EQ(*vjoy_->Next(), (Write{1, 0x30, -3}));
}

TEST_F(AxisRamp, SetImmediateCancelsTheRunningRamp) {
  ASSERT_FALSE(interp_->Interpolate(1, 0x30, 1000, 1000, "linear"));
  EXPECT_EQ(Tick()->value, 16);
  ASSERT_FALSE(interp_->SetImmediate(1, 0x30, 9));
  EXPECT_EQ(vjoy_->Next()->value, 9);
  EXPECT_TRUE(WaitersBecome(0));
  clock_.Advance(kTick * 5);
  EXPECT_EQ(vjoy_->writes.Size(), 0u);
}

class ScopedRamp : public AxisRamp {
 protected:
  std::shared_ptr<FakeLease> lease_ = std::make_shared<FakeLease>();
  base::Error result_;
  bool finished_ = false;
  std::thread runner_;
  void Start(int64_t target, int64_t duration, std::string easing = "linear") {
    runner_ = std::thread([=, this] {
      result_ = interp_->InterpolateForExecution(lease_, 3, 0x35, target, duration, easing);
      finished_ = true;
    });
  }
  void Join() { runner_.join(); }
};

TEST_F(ScopedRamp, RunsOnTheCallersTaskUntilTheTarget) {
  Start(100, 32);
  EXPECT_EQ(Tick()->value, 50);
  EXPECT_EQ(Tick()->value, 100);
  Join();
  EXPECT_FALSE(result_);
}

TEST_F(ScopedRamp, CancellingTheLeaseHalfwayReturnsItsErrorAndWritesNothingMore) {
  Start(1000, 100);
  EXPECT_EQ(Tick()->value, 160);
  EXPECT_EQ(Tick()->value, 320);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1, 5s));
  lease_->cc.cancel();
  Join();
  EXPECT_TRUE(base::Is(result_, base::ContextCanceled()));
  clock_.Advance(kTick * 10);
  EXPECT_EQ(vjoy_->writes.Size(), 0u);
}

TEST_F(ScopedRamp, ControllerErrorEndsTheRamp) {
  vjoy_->fail = base::Error::New("SetAxis failed: device=3 axis=53");
  Start(1000, 100);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1, 5s));
  clock_.Advance(kTick);
  Join();
  EXPECT_EQ(result_.Message(), "SetAxis failed: device=3 axis=53");
}

TEST_F(ScopedRamp, ZeroDurationWritesOnceThroughTheLease) {
  EXPECT_FALSE(interp_->InterpolateForExecution(lease_, 3, 0x35, 42, 0, "linear"));
  EXPECT_EQ(*vjoy_->Next(), (Write{3, 0x35, 42}));
  lease_->cc.cancel();
  EXPECT_TRUE(base::Is(interp_->InterpolateForExecution(lease_, 3, 0x35, 42, 0, "linear"),
                       base::ContextCanceled()));
}

TEST_F(ScopedRamp, StartingCancelsTheRampOnItsOwnTask) {
  ASSERT_FALSE(interp_->Interpolate(3, 0x35, 1000, 1000, "linear"));
  EXPECT_EQ(Tick()->value, 16);
  EXPECT_FALSE(interp_->InterpolateForExecution(lease_, 3, 0x35, 64, 0, "linear"));
  EXPECT_EQ(vjoy_->Next()->value, 64);
  EXPECT_TRUE(WaitersBecome(0));
  clock_.Advance(kTick * 5);
  EXPECT_EQ(vjoy_->writes.Size(), 0u);
}

}  // namespace
}  // namespace ombrel::axis
