// Interfaces of vision: the focus-capture handler and its capabilities, the cloud vision
// client, the watcher engine, text recognition and screen capture. Methods are in slot order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/records/geometry.h"
#include "engine/records/image.h"
#include "engine/records/vision_records.h"
#include "engine/records/watcher_config.h"
#include "engine/records/watcher_state.h"

namespace ombrel::engine {

class SniperHandler {
 public:
  virtual ~SniperHandler() = default;
  // use_text: whether prompt is the question; otherwise the default question is asked.
  virtual void HandleDoublePress(bool use_text, std::span<const uint8_t> prompt) = 0;
};

// Capabilities of a SniperHandler.
class SniperOverlaySelection {
 public:
  virtual ~SniperOverlaySelection() = default;
  virtual bool ConfirmSelection() = 0;
  virtual bool SelectionActive() = 0;
};

class SniperPromptState {
 public:
  virtual ~SniperPromptState() = default;
  virtual bool AwaitingPrompt() = 0;
  // "overlay" or "quick-capture".
  virtual std::string CaptureMode() = 0;
};

class SniperPromptCapture {
 public:
  virtual ~SniperPromptCapture() = default;
  virtual void FinishPromptCapture() = 0;
};

// Capability of a SniperHandler: the active profile's focus-capture settings.
struct SniperConfig {
  std::string CaptureMode = "overlay";  // "overlay" or "quick-capture"
  int64_t QuickWidth = 400;
  int64_t QuickHeight = 400;
};
class SniperConfigurable {
 public:
  virtual ~SniperConfigurable() = default;
  virtual void SetConfig(const SniperConfig& config) = 0;
  // Told the screen region each time one is flashed to show what will be captured.
  virtual void SetFlashPreview(std::function<void(const Rect& region)> preview) = 0;
};

// Capability of a SniperHandler: cancels the focus capture in progress.
class sniperCanceler {
 public:
  virtual ~sniperCanceler() = default;
  virtual void Cancel() = 0;
};

class VisionClient {
 public:
  virtual ~VisionClient() = default;
  virtual base::Result<VisionResponse> AnalyzeVision(const base::Context& ctx,
                                                     const VisionRequest& req) = 0;
};

class VisionService {
 public:
  virtual ~VisionService() = default;
  virtual base::Error DeleteWatcher(const std::string& watcher_id) = 0;
  virtual VisionState GetState() = 0;
  virtual base::Result<std::vector<WatcherConfig>> GetWatchers(const std::string& profile_id) = 0;
  virtual base::Error StartWatcher(const std::string& watcher_id) = 0;
  virtual base::Error StopWatcher(const std::string& watcher_id) = 0;
  virtual base::Result<WatcherTestResult> TestWatcher(const WatcherConfig& cfg,
                                                      const std::string& text) = 0;
};

// Capability of a VisionService that runs screen watchers: what a triggered watcher does. The
// engine calls the executor from the watcher's task with the cycle's result text, never
// empty; an error fails that cycle.
using WatcherActionExecutor =
    std::function<base::Error(const std::string& result_text, const WatcherConfig& watcher)>;
class WatcherActionHost {
 public:
  virtual ~WatcherActionHost() = default;
  virtual void SetActionExecutor(WatcherActionExecutor executor) = 0;
};

// A recognition still running when ctx is done stops, and the call returns its error.
class OCRProvider {
 public:
  virtual ~OCRProvider() = default;
  virtual base::Result<double> ExtractNumber(const base::Context& ctx, const Image& image) = 0;
  virtual base::Result<OCRResult> ExtractText(const base::Context& ctx, const Image& image) = 0;
};

class ScreenCaptureProvider {
 public:
  virtual ~ScreenCaptureProvider() = default;
  virtual base::Result<Image> CaptureFullScreen() = 0;
  virtual base::Result<Image> CaptureRegion(const Rect& region) = 0;
  virtual base::Result<std::vector<Rect>> GetDisplayBounds() = 0;
};

}  // namespace ombrel::engine
