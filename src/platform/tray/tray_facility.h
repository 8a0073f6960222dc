// The desktop's notification-area icon: a loop of its own (ready and exit notifications), the
// icon from PNG bytes, a tooltip, menu entries with actions, separators, and right- and
// double-click actions. Actions run on the facility's thread. Quit ends the loop once.
#pragma once

#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace ombrel::platform {

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;
  // Blocks on the calling thread until Quit (or the desktop ends the icon); onReady runs once
  // the icon exists, onExit when the loop ends.
  virtual void Run(std::function<void()> onReady, std::function<void()> onExit) = 0;
  virtual void Quit() = 0;
  virtual void SetIcon(const std::string& png) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  virtual void AddMenuItem(const std::string& title, const std::string& tooltip,
                           std::function<void()> onClick) = 0;
  virtual void AddSeparator() = 0;
  // The right-click action opens the menu.
  virtual void SetRightClickOpensMenu() = 0;
  virtual void SetDoubleClick(std::function<void()> action) = 0;
  // False while nothing on the desktop shows the icon (no notification area took it), so that
  // a window hidden to it could not be found again.
  virtual bool Displayed() { return true; }
};

// A facility without a desktop to show it on: it records what it was told and runs the actions
// it is asked to click. Used where no session bus carries a tray (and by tests).
class RecordingTray final : public TrayFacility {
 public:
  void Run(std::function<void()> onReady, std::function<void()> onExit) override;
  void Quit() override;
  void SetIcon(const std::string& png) override;
  void SetTooltip(const std::string& text) override;
  void AddMenuItem(const std::string& title, const std::string& tooltip,
                   std::function<void()> onClick) override;
  void AddSeparator() override;
  void SetRightClickOpensMenu() override;
  void SetDoubleClick(std::function<void()> action) override;

  // Inspection and clicks, from any thread.
  struct Snapshot {
    bool ready = false;
    bool exited = false;
    std::string icon;
    std::string tooltip;
    std::vector<std::string> menu;  // titles; "-" for a separator
    int icon_changes = 0;
  };
  Snapshot Get();
  bool Click(const std::string& title);
  void DoubleClick();
  void WaitReady();

 private:
  struct Item {
    std::string title;
    std::function<void()> action;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  Snapshot snap_;
  std::vector<Item> items_;
  std::function<void()> double_click_;
  bool quit_ = false;
};

}  // namespace ombrel::platform
