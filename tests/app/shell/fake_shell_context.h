// A window-shell context that records the window calls and the events the App emits.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/shell/shell_context.h"

namespace ombrel::app::shell_test {

class FakeContext final : public platform::ShellContext {
 public:
  void EmitEvent(const std::string& name, const nlohmann::json& payload) override {
    events.push_back(name);
    payloads.push_back(payload);
  }
  void OnEvent(const std::string&, std::function<void(const nlohmann::json&)>) override {}
  void ShowWindow() override { calls.push_back("show"); }
  void HideWindow() override { calls.push_back("hide"); }
  void UnminimiseWindow() override {
    calls.push_back("unminimise");
    minimised = false;
  }
  bool IsWindowMinimised() override { return minimised; }
  void SetWindowSize(int, int) override {}
  void SetWindowMinSize(int, int) override {}
  void CentreWindow() override {}
  void Quit() override {}
  base::Result<std::string> ShowMessageDialog(const platform::MessageDialogOptions& o) override {
    return o.cancel_button;
  }
  base::Result<std::string> OpenFileDialog(const platform::FileDialogOptions& o) override {
    dialogs.push_back(o);
    return dialogAnswer;
  }
  base::Result<std::string> SaveFileDialog(const platform::FileDialogOptions&) override {
    return std::string();
  }
  std::string URL() override { return {}; }

  bool minimised = false;
  std::vector<std::string> calls, events;
  std::vector<nlohmann::json> payloads;
  std::vector<platform::FileDialogOptions> dialogs;
  std::string dialogAnswer;
};

}  // namespace ombrel::app::shell_test
