#include "engine/vjoy/controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/vjoy/axis_names.h"

namespace ombrel::vjoy {
namespace {

using ::testing::ElementsAre;

// A driver whose answers the test sets; it logs the calls that change a device.
struct FakeDriver {
  bool enabled = true;
  std::map<uintptr_t, uintptr_t> status;  // default free
  uintptr_t buttons = 8;
  std::set<uintptr_t> axes = {kAxisX, kAxisY};
  bool acquire_ok = true, write_ok = true;
  std::mutex mu;
  std::vector<std::string> calls;

  void Log(std::string s) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(s));
  }

  std::shared_ptr<VJoyLibrary> Library() {
    VJoyFunctions f;
    f.vJoyEnabled = [this] { return uintptr_t{enabled}; };
    f.GetVJDStatus = [this](uintptr_t d) { return status.contains(d) ? status[d] : 1; };
    f.AcquireVJD = [this](uintptr_t d) {
      Log("acquire " + std::to_string(d));
      return uintptr_t{acquire_ok};
    };
    f.RelinquishVJD = [this](uintptr_t d) {
      Log("relinquish " + std::to_string(d));
      return uintptr_t{0};
    };
    f.GetVJDButtonNumber = [this](uintptr_t) { return buttons; };
    f.GetVJDAxisExist = [this](uintptr_t, uintptr_t a) { return uintptr_t{axes.contains(a)}; };
    f.SetBtn = [this](uintptr_t p, uintptr_t d, uintptr_t b) {
      Log(fmt::format("btn {} {} {}", p, d, b));
      return uintptr_t{write_ok};
    };
    f.SetAxis = [this](uintptr_t v, uintptr_t d, uintptr_t a) {
      Log(fmt::format("axis {} {} {}", static_cast<intptr_t>(v), d, a));
      return uintptr_t{write_ok};
    };
    f.ResetVJD = [this](uintptr_t d) {
      Log("reset " + std::to_string(d));
      return uintptr_t{write_ok};
    };
    return std::make_shared<VJoyLibrary>(std::move(f));
  }
};

TEST(VJoyController, AcquiresOnFirstWriteOnlyAndPassesValuesUnchanged) {
  FakeDriver drv;
  auto c = NewController(drv.Library()).value();
  ASSERT_FALSE(c->SetButton(2, 4, true));
  ASSERT_FALSE(c->SetButton(2, 4, false));
  ASSERT_FALSE(c->SetAxis(2, kAxisY, -70000));
  ASSERT_FALSE(c->ResetDevice(2));
  c->Relinquish(3);  // never acquired: no call
  c->RelinquishAll();
  EXPECT_THAT(drv.calls, ElementsAre("acquire 2", "btn 1 2 4", "btn 0 2 4", "axis -70000 2 49",
                                     "reset 2", "relinquish 2"));
}

TEST(VJoyController, ConcurrentFirstWritesAcquireOnce) {
  FakeDriver drv;
  auto c = NewController(drv.Library()).value();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { (void)c->SetButton(5, 1, true); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(drv.calls.begin(), drv.calls.end(), "acquire 5"), 1);
}

struct ErrorCase {
  const char* name;
  std::function<void(FakeDriver&)> setup;
  std::function<base::Error(Controller&)> call;
  const char* want;
  bool acquires;
};

TEST(VJoyController, ErrorsAndWhetherTheyComeBeforeAcquiring) {
  const ErrorCase cases[] = {
      {"button 0", {}, [](Controller& c) { return c.SetButton(1, 0, true); },
       "vJoy button index must be >= 1", false},
      {"button above count", {}, [](Controller& c) { return c.SetButton(1, 9, true); },
       "vJoy device 1 has 8 buttons, cannot set button 9", false},
      {"no count: attempted", [](FakeDriver& d) { d.buttons = 0; },
       [](Controller& c) { return c.SetButton(1, 9, true); }, "", true},
      {"negative count: attempted", [](FakeDriver& d) { d.buttons = static_cast<uintptr_t>(-1); },
       [](Controller& c) { return c.SetButton(1, 9, true); }, "", true},
      {"axis 0", {}, [](Controller& c) { return c.SetAxis(1, 0, 5); },
       "vJoy axis must be non-zero", false},
      {"axis missing", {}, [](Controller& c) { return c.SetAxis(1, 0x38, 5); },
       "vJoy device 1 does not expose axis 56", false},
      {"busy", [](FakeDriver& d) { d.status[1] = 2; },
       [](Controller& c) { return c.SetButton(1, 1, true); },
       "vJoy device 1 not available (status=2)", false},
      {"acquire refused", [](FakeDriver& d) { d.acquire_ok = false; },
       [](Controller& c) { return c.Acquire(1); }, "failed to acquire vJoy device 1", true},
      {"SetBtn fails", [](FakeDriver& d) { d.write_ok = false; },
       [](Controller& c) { return c.SetButton(1, 3, true); }, "SetBtn failed: device=1 button=3",
       true},
      {"SetAxis fails", [](FakeDriver& d) { d.write_ok = false; },
       [](Controller& c) { return c.SetAxis(1, kAxisX, 1); }, "SetAxis failed: device=1 axis=48",
       true},
      {"ResetVJD fails", [](FakeDriver& d) { d.write_ok = false; },
       [](Controller& c) { return c.ResetDevice(1); }, "ResetVJD failed: device=1", true},
  };
  for (const ErrorCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeDriver drv;
    if (tc.setup) tc.setup(drv);
    auto c = NewController(drv.Library()).value();
    EXPECT_EQ(tc.call(*c).Message(), tc.want);
    bool acquired = std::count(drv.calls.begin(), drv.calls.end(), "acquire 1") > 0;
    EXPECT_EQ(acquired, tc.acquires);
  }
}

TEST(VJoyController, ButtonAvailable) {
  FakeDriver drv;
  drv.status[3] = 2;
  auto c = NewController(drv.Library()).value();
  EXPECT_TRUE(c->ButtonAvailable(1, 8));
  EXPECT_FALSE(c->ButtonAvailable(1, 9));
  EXPECT_FALSE(c->ButtonAvailable(0, 1));
  EXPECT_FALSE(c->ButtonAvailable(1, 0));
  EXPECT_FALSE(c->ButtonAvailable(3, 1));  // busy
  drv.buttons = 0;
  EXPECT_FALSE(c->ButtonAvailable(1, 1));  // no count: not known to be there
  drv.buttons = 8;
  drv.enabled = false;
  EXPECT_FALSE(c->ButtonAvailable(1, 1));
  EXPECT_FALSE(c->Available());
}

TEST(VJoyController, NewControllerNeedsAnEnabledDriver) {
  FakeDriver drv;
  drv.enabled = false;
  EXPECT_EQ(NewController(drv.Library()).error().Message(), "vJoy is not enabled");
}

TEST(VJoyController, AMissingFunctionFailsItsCallsOnly) {
  VJoyFunctions f;
  f.vJoyEnabled = [] { return uintptr_t{1}; };
  auto lib = std::make_shared<VJoyLibrary>(std::move(f));
  auto c = NewController(lib).value();
  EXPECT_EQ(lib->DeviceStatus(1), kStatusMissing);
  EXPECT_EQ(c->SetButton(1, 1, true).Message(), "vJoy device 1 not available (status=3)");
  EXPECT_FALSE(lib->AxisExists(1, kAxisX));
}

TEST(ParseAxis, NamesInAnyCaseAndUnknownNames) {
  EXPECT_EQ(ParseAxis("  RX \t").value(), 0x33u);
  EXPECT_EQ(ParseAxis("di").value(), 0x37u);
  EXPECT_EQ(ParseAxis("x").value(), 0x30u);
  EXPECT_EQ(ParseAxis(" throttle").error().Message(), "unknown axis:  throttle");
}

}  // namespace
}  // namespace ombrel::vjoy
