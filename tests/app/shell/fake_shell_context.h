// A window-shell context that records the window calls and the events the App emits, and tells
// a use of it after the shell would have destroyed it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/shell_context.h"

namespace ombrel::app::shell_test {

class FakeContext final : public platform::ShellContext {
 public:
  void EmitEvent(const std::string& name, const nlohmann::json& payload) override {
    begin();
    used();
    std::lock_guard lk(mu);
    events.push_back(name);
    payloads.push_back(payload);
  }
  void OnEvent(const std::string&, std::function<void(const nlohmann::json&)>) override {}
  void ShowWindow() override { call("show"); }
  void HideWindow() override { call("hide"); }
  void UnminimiseWindow() override {
    call("unminimise");
    minimised = false;
  }
  bool IsWindowMinimised() override {
    used();
    return minimised;
  }
  void SetWindowSize(int, int) override { call("size"); }
  void SetWindowMinSize(int, int) override { call("min-size"); }
  void CentreWindow() override { call("centre"); }
  void Quit() override {}
  base::Result<std::string> ShowMessageDialog(const platform::MessageDialogOptions& o) override {
    return o.cancel_button;
  }
  base::Result<std::string> OpenFileDialog(const platform::FileDialogOptions& o) override {
    used();
    dialogs.push_back(o);
    return dialogAnswer;
  }
  base::Result<std::string> SaveFileDialog(const platform::FileDialogOptions&) override {
    return std::string();
  }
  std::string URL() override { return {}; }

  std::mutex mu;
  bool minimised = false;
  std::vector<std::string> calls, events;
  std::vector<nlohmann::json> payloads;
  std::vector<platform::FileDialogOptions> dialogs;
  std::string dialogAnswer;
  std::atomic<int> useDelayMs{0};  // how long the bridge takes to queue an event or the loop a window call
  std::atomic<int> usesBegun{0};
  std::atomic<bool> gone{false};  // set once the shell would have destroyed this context
  std::atomic<int> usedAfterGone{0};

 private:
  void used() {
    if (gone) ++usedAfterGone;
  }
  void begin() {
    ++usesBegun;
    std::this_thread::sleep_for(std::chrono::milliseconds(useDelayMs.load()));
  }
  void call(const char* name) {
    begin();
    used();
    std::lock_guard lk(mu);
    calls.push_back(name);
  }
};

// The shell destroys its context once its shutdown callback returns, while a holder's threads
// live on: send runs on another thread, detach runs while its first use of the context (an
// event or a window call) is under way, the context counts as destroyed once detach returns,
// and send runs once more.
inline void SendAcrossDetach(FakeContext& ctx, const std::function<void()>& send,
                             const std::function<void()>& detach) {
  ctx.useDelayMs = 100;
  std::thread sender(send);
  for (int i = 0; i < 5000 && ctx.usesBegun.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  detach();
  ctx.gone = true;
  sender.join();
  send();
}

}  // namespace ombrel::app::shell_test
