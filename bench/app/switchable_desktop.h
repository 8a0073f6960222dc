// The App's window detector in the bench, handed to it once when the services are made: the
// desktop's own until the bench takes it over for the automatic switch, then the bench's
// desktop for the polls the bench makes by hand on its own thread. Every other caller is
// refused from then on (the monitor's own polls return at once and switch nothing), so only
// the polls the bench times switch a profile, while the earlier phases measure the desktop's.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/interfaces/app_services.h"

namespace ombrel::bench {

class SwitchableDesktop final : public engine::WindowDetector {
 public:
  explicit SwitchableDesktop(std::shared_ptr<engine::WindowDetector> desktop) : desktop_(std::move(desktop)) {}

  // From now on the calling thread's calls go to own and every other thread's fail.
  void TakeOver(std::shared_ptr<engine::WindowDetector> own) {
    std::lock_guard lk(mu_);
    own_ = std::move(own);
    owner_ = std::this_thread::get_id();
  }

  base::Result<engine::WindowInfo> FindWindowByProcess(const std::string& name) override {
    return TRY(route())->FindWindowByProcess(name);
  }
  base::Result<engine::WindowInfo> GetActiveWindow() override { return TRY(route())->GetActiveWindow(); }
  base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override { return TRY(route())->ListProcesses(); }

 private:
  base::Result<std::shared_ptr<engine::WindowDetector>> route() {
    std::lock_guard lk(mu_);
    if (!own_) return desktop_;
    if (owner_ == std::this_thread::get_id()) return own_;
    return base::Fail(base::Error::New("the desktop is the bench's"));
  }

  std::mutex mu_;
  const std::shared_ptr<engine::WindowDetector> desktop_;
  std::shared_ptr<engine::WindowDetector> own_;  // under mu_; null until TakeOver
  std::thread::id owner_;                        // under mu_
};

}  // namespace ombrel::bench
