#include "auto_switch.h"

#include <mutex>
#include <thread>

#include "app/gameassociations/game_association_service.h"
#include "app/profiles/profile_store.h"
#include "app/shell/app.h"

namespace ombrel::bench {
namespace {

// The desktop with one game in front: its window and its process.
class FrontGame final : public engine::WindowDetector {
 public:
  void Show(const std::string& exe, uint32_t pid) {
    std::lock_guard lk(mu_);
    window_ = {.ProcessName = exe, .WindowTitle = exe, .PID = pid};
  }
  base::Result<engine::WindowInfo> FindWindowByProcess(const std::string&) override { return GetActiveWindow(); }
  base::Result<engine::WindowInfo> GetActiveWindow() override {
    std::lock_guard lk(mu_);
    return window_;
  }
  base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override {
    std::lock_guard lk(mu_);
    return std::vector<engine::ProcessInfo>{{window_.ProcessName, window_.PID, ""}};
  }

 private:
  std::mutex mu_;
  engine::WindowInfo window_;
};

base::Result<std::string> GameProfile(program::Services& s, const std::string& name, const std::string& exe,
                                      const std::vector<app::ManualCommand>& commands) {
  app::Profile p = TRY(s.profiles->CreateProfile(name, name, "custom"));
  p.FeedbackMode = "silent";
  p.ManualCommands.assign(commands.begin(), commands.end());
  p.AutoSwitchMode = "window_focus";
  TRY(s.profiles->UpdateProfile(p));
  // Linked as the games page links executables: through the account's associations.
  const std::string key = app::profileAssociationGameKey(p);
  app::GameAssociationState state = TRY(s.gameAssociations->GetAssociations(key));
  state.Executables = {{.ID = "bench-" + p.ID, .Name = exe, .Path = "", .MatchType = "process_name",
                        .Source = "configured", .Enabled = true}};
  TRY(s.gameAssociations->SaveAssociations(state));
  return p.ID;
}

}  // namespace

base::Result<std::vector<double>> MeasureAutoSwitch(program::Services& s, SwitchableDesktop& appDesktop, int runs,
                                                    const std::vector<app::ManualCommand>& commands,
                                                    const ListeningAfter& listeningAfter) {
  const std::string alpha = TRY(GameProfile(s, "Bench game alpha", "AlphaGame.exe", commands));
  const std::string beta = TRY(GameProfile(s, "Bench game beta", "betagame", commands));
  // The application's own monitor stops; its polls run here, over the chosen desktop. The
  // stopped task's last poll is long over after a few of its periods' worth of milliseconds.
  app::App& application = *s.application;
  application.StopWindowMonitor();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto desktop = std::make_shared<FrontGame>();
  appDesktop.TakeOver(desktop);
  // A stopped monitor switches nothing (so a poll cannot outlive the quit); this one runs, but
  // the desktop refuses its own polls, and the polls below are made by hand on this thread.
  application.SetAutoSwitch(true);
  // The profiles were activated by hand before this: the first check holds the game then in
  // front for that choice. So that check sees no game, and a first switch, not measured, puts
  // the second game's profile on, from which the first game's is switched to.
  desktop->Show("bench-desktop", 4000u);
  application.windowMonitorTick();
  desktop->Show("betagame", 4002u);
  const auto warm = Clock::now();
  application.windowMonitorTick();
  TRY(listeningAfter(warm, beta));

  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    for (const auto& [exe, id, pid] : {std::tuple{"AlphaGame.exe", alpha, 4001u}, std::tuple{"betagame", beta, 4002u}}) {
      desktop->Show(exe, pid);
      const auto t0 = Clock::now();
      application.windowMonitorTick();
      out.push_back(TRY(listeningAfter(t0, id)));
    }
  }
  return out;
}

}  // namespace ombrel::bench
