// The application under measurement, in this process: every service built and wired as the
// application builds them (program::Services, headless), its start-up run by the window
// shell's headless back-end on a thread of its own, as `ombrel --headless` runs it. The voice
// engine's detector, recogniser and input synthesiser are wrapped to stamp a Timeline; the
// engine-state events are watched through the event funnel's extra hook.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/errors/error.h"
#include "ombrel/services.h"
#include "switchable_desktop.h"
#include "timed_components.h"

namespace ombrel::bench {

class AppProcess {
 public:
  // The shell's start-up has run to its end when this returns.
  static base::Result<std::unique_ptr<AppProcess>> Launch(Timeline& timeline);
  ~AppProcess();  // quits the shell and waits for it

  program::Services& services() { return services_; }
  app::VoiceEngineService& engine() { return *services_.voiceEngine; }
  // The App's window detector: the desktop's until the bench takes it over.
  SwitchableDesktop& appDesktop() { return *appDesktop_; }

  // When the engine first said "listening" (by its state event, or by GetState when polled)
  // at or after since, with profileID active when given; none after timeout.
  std::optional<Clock::time_point> WaitListening(Clock::time_point since, const std::string& profileID,
                                                 std::chrono::milliseconds timeout);

 private:
  AppProcess()
      : services_(true, {}, [this](std::shared_ptr<engine::WindowDetector> desktop) {
          appDesktop_ = std::make_shared<SwitchableDesktop>(std::move(desktop));
          return appDesktop_;
        }) {}
  void Observe(const std::string& name, const nlohmann::json& payload);

  std::shared_ptr<SwitchableDesktop> appDesktop_;  // before services_, which sets it
  program::Services services_;
  std::thread shell_;
  platform::ShellContext* shellContext_ = nullptr;  // under mu_
  bool startedUp_ = false;                          // under mu_
  base::Error shellError_;                          // under mu_
  bool shellEnded_ = false;                         // under mu_
  std::optional<Clock::time_point> lastListening_;  // under mu_: the last "listening" event
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace ombrel::bench
