// Fakes of the window shell's operations: a browser that records what it was asked to open, a
// dialog with a scripted answer, and a second launch on demand.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/window_shell.h"

namespace ombrel::platform {

class FakeBrowserOpener final : public BrowserOpener {
 public:
  using Hook = std::function<void(const std::string& url)>;

  base::Error OpenURL(const base::Context&, const std::string& url) override {
    if (auto err = CheckBrowserURL(url)) return err;
    Hook hook;
    {
      std::lock_guard lk(mu_);
      urls_.push_back(url);
      hook = hook_;
      if (failure_) return failure_;
    }
    if (hook) hook(url);
    return {};
  }
  // Runs after each recorded URL, outside the fake's lock.
  void SetHook(Hook hook) {
    std::lock_guard lk(mu_);
    hook_ = std::move(hook);
  }
  void FailWith(base::Error err) {
    std::lock_guard lk(mu_);
    failure_ = std::move(err);
  }
  std::vector<std::string> URLs() {
    std::lock_guard lk(mu_);
    return urls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> urls_;
  Hook hook_;
  base::Error failure_;
};

class FakeMessageDialog final : public MessageDialog {
 public:
  using Hook = std::function<base::Result<std::string>(const MessageDialogOptions&)>;

  // Without an answer or a hook the dialog answers its cancel button.
  base::Result<std::string> Show(const base::Context&,
                                 const MessageDialogOptions& options) override {
    Hook hook;
    std::optional<std::string> answer;
    {
      std::lock_guard lk(mu_);
      shown_.push_back(options);
      hook = hook_;
      answer = answer_;
    }
    if (hook) return hook(options);
    return answer.value_or(options.cancel_button);
  }
  void Answer(std::string button) {
    std::lock_guard lk(mu_);
    answer_ = std::move(button);
  }
  void SetHook(Hook hook) {
    std::lock_guard lk(mu_);
    hook_ = std::move(hook);
  }
  std::vector<MessageDialogOptions> Shown() {
    std::lock_guard lk(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  std::vector<MessageDialogOptions> shown_;
  std::optional<std::string> answer_;
  Hook hook_;
};

class FakeSecondLaunch final : public SecondLaunchSource {
 public:
  void SetSecondLaunchHandler(SecondLaunchHandler handler) override {
    std::lock_guard lk(mu_);
    handler_ = std::move(handler);
  }
  // As if the program had been started again with args; false when nobody listens.
  bool Launch(const std::vector<std::string>& args) {
    SecondLaunchHandler h;
    {
      std::lock_guard lk(mu_);
      h = handler_;
    }
    if (!h) return false;
    h(args);
    return true;
  }

 private:
  std::mutex mu_;
  SecondLaunchHandler handler_;
};

}  // namespace ombrel::platform
