#include "engine/vision/watcher/watcher_engine.h"
#include "platform/capture/x11_user_idle.h"

namespace ombrel::vision {
namespace {

class x11UserIdleProvider final : public UserIdleProvider {
 public:
  explicit x11UserIdleProvider(std::unique_ptr<platform::capture::X11IdleClock> clock) : clock_(std::move(clock)) {}
  base::Result<std::chrono::milliseconds> IdleDuration() override { return clock_->Idle(); }

 private:
  std::unique_ptr<platform::capture::X11IdleClock> clock_;
};

}  // namespace

base::Result<std::shared_ptr<UserIdleProvider>> NewX11UserIdleProvider() {
  auto clock = TRY(platform::capture::OpenX11IdleClock());
  return std::shared_ptr<UserIdleProvider>(std::make_shared<x11UserIdleProvider>(std::move(clock)));
}

}  // namespace ombrel::vision
