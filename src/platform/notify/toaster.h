// Desktop notifications ("toasts"): a title line and a message shown by the desktop's
// notification daemon over the session bus (libnotify). The message is data: it reaches the
// daemon as escaped text, never as markup. Without a session bus the recording toaster keeps
// what would have been shown.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::platform {

class Toaster {
 public:
  virtual ~Toaster() = default;
  virtual base::Error Show(const base::Context& ctx, const std::string& title,
                           const std::string& message) = 0;
};

class RecordingToaster final : public Toaster {
 public:
  base::Error Show(const base::Context& ctx, const std::string& title,
                   const std::string& message) override;
  std::vector<std::pair<std::string, std::string>> Shown();
  void FailWith(base::Error err);

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> shown_;
  base::Error failure_;
};

// libnotify when a session bus is reachable ($DBUS_SESSION_BUS_ADDRESS), else recording.
std::shared_ptr<Toaster> DesktopToaster(const std::string& app_name);

}  // namespace ombrel::platform
