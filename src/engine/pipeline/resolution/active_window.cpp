// The foreground window's title, sent with every cloud resolve so the gateway knows what the
// player is looking at. The detector is asked outside the pipeline's locks.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"

namespace ombrel::engine {

void ResolutionStage::SetWindowDetector(std::shared_ptr<WindowDetector> detector) {
  std::unique_lock lk(locks_.mu);
  windowDetector = std::move(detector);
}

std::string ResolutionStage::activeWindowTitle() {
  std::shared_ptr<WindowDetector> detector;
  {
    std::shared_lock lk(locks_.mu);
    detector = windowDetector;
  }
  if (!detector) return "";
  base::Result<WindowInfo> window = detector->GetActiveWindow();
  return window ? window->WindowTitle : std::string();
}

}  // namespace ombrel::engine
