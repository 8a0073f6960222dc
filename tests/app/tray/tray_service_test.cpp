// The tray: what it draws for each engine state and when, and its menu.
#include <gtest/gtest.h>

#include "app/tray/tray_service.h"

namespace ombrel::app {
namespace {

using engine::EngineState;

TEST(TrayTest, PresentationOfEachState) {
  struct Case {
    const char* state;
    TrayIconKind icon;
    const char* tooltip;
  } cases[] = {
      {"idle", TrayIconKind::idle, "Ombrel - Idle"},
      {"listening", TrayIconKind::listening, "Ombrel - Listening"},
      {"recording", TrayIconKind::listening, "Ombrel - Recording"},
      {"processing", TrayIconKind::active, "Ombrel - Processing"},
      {"quick_react_announcing", TrayIconKind::active, "Ombrel - Quick React"},
      {"warp", TrayIconKind::active, "Ombrel - Active"},
  };
  for (const auto& c : cases) {
    auto p = trayPresentationForState(c.state);
    EXPECT_EQ(p.icon, c.icon) << c.state;
    EXPECT_EQ(p.tooltip, c.tooltip) << c.state;
  }
  EXPECT_NE(TrayIconPng(TrayIconKind::idle), TrayIconPng(TrayIconKind::active));
  EXPECT_EQ(TrayIconPng(TrayIconKind::listening).substr(1, 3), "PNG");
}

TEST(TrayTest, StatesBeforeReadyAreKeptAndTheNewestIsDrawn) {
  auto facility = std::make_shared<platform::RecordingTray>();
  auto tray = NewTrayService(facility);
  tray->SetState(EngineState::kListening);
  tray->SetState(EngineState::kRecording);
  EXPECT_EQ(facility->Get().icon_changes, 0);
  int shown = 0, quits = 0;
  tray->Start(base::Context::Background(),
              {[&] { ++shown; }, nullptr, nullptr, nullptr, [&] { ++quits; }});
  facility->WaitReady();
  auto s = facility->Get();
  EXPECT_EQ(s.tooltip, "Ombrel - Recording");
  EXPECT_EQ(s.icon, TrayIconPng(TrayIconKind::listening));
  EXPECT_EQ(s.menu, (std::vector<std::string>{"Show / Hide", "Check for updates", "Mute", "-",
                                              "Quit"}));
  EXPECT_TRUE(facility->Click("Show / Hide"));
  facility->DoubleClick();
  EXPECT_TRUE(facility->Click("Mute"));  // absent action: nothing happens
  EXPECT_TRUE(facility->Click("Quit"));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(quits, 1);

  tray->SetState(EngineState::kSpeaking);
  EXPECT_EQ(facility->Get().tooltip, "Ombrel - Speaking");
}

TEST(TrayTest, TheActiveProfileIsShownWithTheStateUntilItGoesOff) {
  auto facility = std::make_shared<platform::RecordingTray>();
  auto tray = NewTrayService(facility);
  tray->SetActiveProfile("Star Trader Profile");  // before the icon exists: kept
  tray->Start(base::Context::Background(), {});
  facility->WaitReady();
  EXPECT_EQ(facility->Get().tooltip, "Ombrel - Idle\nProfile: Star Trader Profile");
  tray->SetState(EngineState::kListening);
  EXPECT_EQ(facility->Get().tooltip, "Ombrel - Listening\nProfile: Star Trader Profile");
  tray->SetActiveProfile("");
  EXPECT_EQ(facility->Get().tooltip, "Ombrel - Listening");
  tray->Quit();
}

TEST(TrayTest, NothingIsDrawnAfterTheTrayHasGone) {
  auto facility = std::make_shared<platform::RecordingTray>();
  auto tray = NewTrayService(facility);
  tray->Start(base::Context::Background(), {});
  facility->WaitReady();
  EXPECT_EQ(facility->Get().tooltip, "Ombrel - Idle");
  tray->Quit();
  while (tray->Running()) std::this_thread::yield();
  int before = facility->Get().icon_changes;
  tray->SetState(EngineState::kProcessing);
  EXPECT_EQ(facility->Get().icon_changes, before);
  EXPECT_EQ(facility->Get().tooltip, "Ombrel - Idle");
}

}  // namespace
}  // namespace ombrel::app
