#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "platform/folders/runtime_dir.h"
#include "platform/window/shell.h"
#include "platform/window/window_backend.h"

namespace ombrel::platform {

const base::Error& SecondLaunchHandedOver() {
  static const base::Error err = base::Error::New("handed over to the running copy");
  return err;
}

namespace {

class RunningShell final : public ShellContext {
 public:
  explicit RunningShell(ShellOptions options) : options_(std::move(options)) {}

  base::Error Run() {
    if (!options_.single_instance_id.empty()) {
      auto dir = PrivateRuntimeDir();
      if (!dir) return base::Wrap(dir.error(), "single-instance lock");
      // One copy per configuration folder: the lock lives there.
      const std::filesystem::path config = ConfigDir();
      std::error_code ec;
      if (std::filesystem::create_directories(config, ec)) {
        std::filesystem::permissions(config, std::filesystem::perms::owner_all, ec);
      }
      if (ec) return base::Wrap(base::Error::New(ec.message()), "single-instance lock: create " + config.string());
      UniqueFd opened;
      if (options_.single_instance_lock) opened = std::move(*options_.single_instance_lock);
      auto lock = AcquireSingleInstance(config, *dir, options_.single_instance_id, options_.args,
                                        options_.on_second_instance, std::move(opened));
      if (!lock) return base::Wrap(lock.error(), "single-instance lock");
      if (!lock->first) return SecondLaunchHandedOver();
      instance_ = std::move(lock->first);
    }
    auto bridge = BridgeServer::Start(
        {options_.bindings, options_.assets,
         [this](const std::string& name, const nlohmann::json& payload) {
           DispatchUIEvent(name, payload);
         }});
    if (!bridge) return base::Wrap(bridge.error(), "start the UI bridge");
    bridge_ = std::move(*bridge);
    if (options_.on_url) options_.on_url(bridge_->URL());

    if (options_.headless) {
      backend_ = NewHeadlessBackend();
    } else {
      auto window = NewWebKitBackend(options_.window, bridge_->URL(), [this] {
        return options_.callbacks.on_before_close && options_.callbacks.on_before_close(*this);
      });
      if (!window) return base::Wrap(window.error(), "open the window");
      backend_ = std::move(*window);
    }
    ready_ = true;
    // The start-up callback may take long; the window keeps drawing meanwhile.
    std::thread startup = base::Thread("Shell", [this] {
      if (options_.callbacks.on_startup) options_.callbacks.on_startup(*this);
    });
    backend_->Run();
    // However the loop ended (a quit, the window closed), this copy is ending.
    EndHandOvers();
    // With the loop ended, window operations do nothing from here (those that read the shell as
    // ready just before were answered unrun as the loop ended), so the shutdown callback's wait
    // for the services' uses of this context ends.
    ready_ = false;
    startup.join();
    if (options_.callbacks.on_shutdown) options_.callbacks.on_shutdown(*this);
    return {};
  }

  void EmitEvent(const std::string& name, const nlohmann::json& payload) override {
    if (bridge_) bridge_->Emit(name, payload);
  }
  void OnEvent(const std::string& name,
               std::function<void(const nlohmann::json&)> handler) override {
    std::lock_guard lk(handlers_mu_);
    handlers_[name].push_back(std::move(handler));
  }
  void ShowWindow() override { Backend([](WindowBackend& b) { b.Show(); }); }
  void HideWindow() override { Backend([](WindowBackend& b) { b.Hide(); }); }
  void UnminimiseWindow() override { Backend([](WindowBackend& b) { b.Unminimise(); }); }
  bool IsWindowMinimised() override { return ready_ && backend_->IsMinimised(); }
  void SetWindowSize(int w, int h) override {
    Backend([=](WindowBackend& b) { b.SetSize(w, h); });
  }
  void SetWindowMinSize(int w, int h) override {
    Backend([=](WindowBackend& b) { b.SetMinSize(w, h); });
  }
  void LiftWindowMinSize(bool lifted) override {
    Backend([=](WindowBackend& b) { b.LiftMinSize(lifted); });
  }
  void CentreWindow() override { Backend([](WindowBackend& b) { b.Centre(); }); }
  void MinimiseWindow() override { Backend([](WindowBackend& b) { b.Minimise(); }); }
  void RequestWindowClose() override { Backend([](WindowBackend& b) { b.RequestClose(); }); }
  void BeginWindowMove(int x, int y) override {
    Backend([=](WindowBackend& b) { b.BeginMove(x, y); });
  }
  void Quit() override {
    EndHandOvers();
    Backend([](WindowBackend& b) { b.Quit(); });
  }
  base::Result<std::string> ShowMessageDialog(const MessageDialogOptions& options) override {
    if (!ready_) return options.cancel_button;
    return backend_->MessageDialog(options);
  }
  base::Result<std::string> OpenFileDialog(const FileDialogOptions& options) override {
    if (!ready_) return std::string();
    return backend_->FileDialog(options, false);
  }
  base::Result<std::string> SaveFileDialog(const FileDialogOptions& options) override {
    if (!ready_) return std::string();
    return backend_->FileDialog(options, true);
  }
  std::string URL() override { return bridge_ ? bridge_->URL() : std::string(); }

 private:
  // A launch from now on would be lost with this copy: it waits to run in its place.
  void EndHandOvers() {
    if (instance_) instance_->EndHandOvers();
  }

  template <typename F>
  void Backend(F&& f) {
    if (ready_) f(*backend_);
  }

  void DispatchUIEvent(const std::string& name, const nlohmann::json& payload) {
    if (name == kUIReadyEvent) {
      if (!ui_ready_.exchange(true) && options_.callbacks.on_ui_ready) {
        options_.callbacks.on_ui_ready(*this);
      }
      return;
    }
    std::vector<std::function<void(const nlohmann::json&)>> handlers;
    {
      std::lock_guard lk(handlers_mu_);
      if (auto it = handlers_.find(name); it != handlers_.end()) handlers = it->second;
    }
    for (auto& h : handlers) h(payload);
  }

  ShellOptions options_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<BridgeServer> bridge_;
  std::unique_ptr<WindowBackend> backend_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> ui_ready_{false};
  std::mutex handlers_mu_;
  std::map<std::string, std::vector<std::function<void(const nlohmann::json&)>>> handlers_;
};

}  // namespace

base::Error RunShell(ShellOptions options) {
  RunningShell shell(std::move(options));
  return shell.Run();
}

}  // namespace ombrel::platform
