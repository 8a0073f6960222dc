#include <condition_variable>
#include <mutex>

#include "platform/window/window_backend.h"

namespace ombrel::platform {

namespace {

class HeadlessBackend final : public WindowBackend {
 public:
  void Run() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return quit_; });
  }
  void Quit() override {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }
  void Show() override {}
  void Hide() override {}
  void Unminimise() override {}
  bool IsMinimised() override { return false; }
  void SetSize(int, int) override {}
  void SetMinSize(int, int) override {}
  void Centre() override {}
  base::Result<std::string> MessageDialog(const MessageDialogOptions& options) override {
    return options.cancel_button;
  }
  base::Result<std::string> FileDialog(const FileDialogOptions&, bool) override {
    return std::string();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
};

}  // namespace

std::unique_ptr<WindowBackend> NewHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace ombrel::platform
