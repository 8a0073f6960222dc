#include "app/overlay/working_overlay_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/overlay/resolve_activity.h"

namespace ombrel::app::overlay {
namespace {

struct Call {
  bool show;
  std::string position;
  int64_t opacity;
  friend bool operator==(const Call&, const Call&) = default;
};

class FakeWindow : public platform::overlay::workingOverlayWindow {
 public:
  explicit FakeWindow(std::vector<Call>* calls, int* closes) : calls_(calls), closes_(closes) {}
  void Close() override { ++*closes_; }
  void Update(bool show, std::string_view position, int64_t opacity) override {
    calls_->push_back({show, std::string(position), opacity});
  }

 private:
  std::vector<Call>* calls_;
  int* closes_;
};

class WorkingOverlayControllerTest : public ::testing::Test {
 protected:
  workingOverlayController c_{std::make_unique<FakeWindow>(&calls_, &closes_)};
  std::vector<Call> calls_;
  int closes_ = 0;
};

TEST_F(WorkingOverlayControllerTest, PreviewShowsEvenWhenDisabledAndActivityNeedsEnabled) {
  c_.SetActive(true);  // disabled by default: nothing shows
  c_.SetPreview(true);
  c_.SetPreview(false);
  c_.ApplySettings({true, "bottom-left", 0});
  c_.SetActive(false);
  const std::vector<Call> want{{false, "top-right", 100},
                               {true, "top-right", 100},
                               {false, "top-right", 100},
                               {true, "bottom-left", 100},
                               {false, "bottom-left", 100}};
  EXPECT_EQ(calls_, want);
}

TEST_F(WorkingOverlayControllerTest, StoredSettingsAreNormalised) {
  c_.ApplySettings({true, "Bottom-Left", 5});
  c_.ApplySettings({true, "center", 150});
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0], (Call{false, "top-right", 10}));
  EXPECT_EQ(calls_[1], (Call{false, "center", 100}));
}

TEST_F(WorkingOverlayControllerTest, ClosedControllerIgnoresEverything) {
  c_.Close();
  c_.Close();
  c_.SetPreview(true);
  c_.SetActive(true);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(closes_, 1);
}

TEST(ResolveActivityTest, AGatewayTestKeepsTheIndicatorUntilBothEnd) {
  ResolveActivity a;
  std::vector<bool> seen;
  a.SetObserver([&](bool on) { seen.push_back(on); });
  a.setPipelineResolveActivity(true);
  auto end = a.beginGatewayTestResolveActivity(base::Context::Background());
  a.setPipelineResolveActivity(false);  // the test still runs
  end();
  end();  // a second end counts nothing
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true, false}));
}

TEST(ResolveActivityTest, TheContextsEndCountsOnceWithTheEndAction) {
  ResolveActivity a;
  std::vector<bool> seen;
  a.SetObserver([&](bool on) { seen.push_back(on); });
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto end1 = a.beginGatewayTestResolveActivity(ctx);
  auto end2 = a.beginGatewayTestResolveActivity(base::Context::Background());
  cancel();  // ends the first
  end1();    // already counted
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true}));
  end2();
  EXPECT_EQ(seen.back(), false);
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace ombrel::app::overlay
