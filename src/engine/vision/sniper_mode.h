// Focus capture: the player marks a region (or takes a box around the mouse cursor), asks a
// spoken question about it, and hears the cloud's answer. One operation at a time under a
// 30-second deadline; every publishing step re-checks that the operation is still current, so
// a cancelled, superseded or expired operation says and records nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/app_services.h"
#include "engine/interfaces/vision.h"
#include "engine/vision/focus_context.h"
#include "engine/vision/image.h"
#include "engine/vision/preprocess.h"

namespace ombrel::vision {

class TTSService {
 public:
  virtual ~TTSService() = default;
  virtual base::Error Cancel() = 0;
  virtual base::Error Speak(const std::string& text) = 0;
};
// Optional face of a TTSService: a reply spoken as the answer to a question.
class responseTTSService {
 public:
  virtual ~responseTTSService() = default;
  virtual base::Error SpeakResponse(const std::string& text) = 0;
};

struct RegionSelection {
  bool Confirmed = false;
  engine::Rect Rect;  // screen pixels
};
class RegionOverlay {
 public:
  virtual ~RegionOverlay() = default;
  virtual base::Error Cancel() = 0;
  // Blocks until the player confirms or cancels, or Cancel is called.
  virtual base::Result<RegionSelection> SelectRegion(const engine::Rect& display) = 0;
};
class promptAwareRegionOverlay {
 public:
  virtual ~promptAwareRegionOverlay() = default;
  virtual base::Result<RegionSelection> SelectRegionWithPrompt(const engine::Rect& display, bool prompt_ready) = 0;
  virtual void SetPromptReady(bool ready) = 0;
};
class confirmableRegionOverlay {
 public:
  virtual ~confirmableRegionOverlay() = default;
  virtual bool ConfirmSelection() = 0;
  virtual bool SelectionActive() = 0;
};

class GatewayClient {
 public:
  virtual ~GatewayClient() = default;
  virtual base::Result<engine::FocusAnalysisResult> AnalyzeRegion(const base::Context& ctx, const std::string& prompt,
                                                                  const std::string& image) = 0;
};
// Optional face of a GatewayClient: the full vision request, preferred when offered.
class focusCaptureAnalyzer {
 public:
  virtual ~focusCaptureAnalyzer() = default;
  virtual base::Result<engine::FocusAnalysisResult> AnalyzeFocusCapture(const base::Context& ctx,
                                                                        engine::VisionRequest req) = 0;
};

// The window image around a screen selection and the selection inside that image.
struct FocusContextCapture {
  Image image;
  Point min, max;
};
using FocusContextHook = std::function<base::Result<FocusContextCapture>(const engine::Rect& selection)>;

struct SniperDeps {
  std::shared_ptr<engine::ScreenCaptureProvider> captureProvider;
  std::shared_ptr<GatewayClient> gatewayClient;
  PreprocessFunc preprocess;  // PreprocessImage when unset
  std::shared_ptr<TTSService> tts;
  std::shared_ptr<RegionOverlay> overlay;
  // The mouse cursor in screen pixels; (0, 0) when unset.
  std::function<std::pair<int64_t, int64_t>()> cursor;
  std::chrono::milliseconds deadline = std::chrono::seconds(30);
  std::chrono::milliseconds flashPause = std::chrono::seconds(1);
};

class SniperModeHandler final : public engine::SniperHandler,
                                public engine::SniperOverlaySelection,
                                public engine::SniperPromptState,
                                public engine::SniperPromptCapture,
                                public engine::SniperConfigurable,
                                public engine::sniperCanceler {
 public:
  explicit SniperModeHandler(SniperDeps deps);
  ~SniperModeHandler() override;

  void SetConfig(const engine::SniperConfig& config) override;
  void SetFlashPreview(std::function<void(const engine::Rect&)> preview) override;
  void SetTelemetry(std::function<void(const std::string&, std::chrono::nanoseconds)> hook);
  void SetThinkingFiller(std::function<std::function<void()>()> start);
  void SetActionLogger(std::shared_ptr<engine::VisualActionLogger> logger);
  void SetFocusContextCapture(FocusContextHook hook, std::shared_ptr<engine::OCRProvider> ocr);

  void HandleDoublePress(bool use_text, std::span<const uint8_t> prompt) override;
  bool AwaitingPrompt() override;
  std::string CaptureMode() override;
  void FinishPromptCapture() override;
  bool SelectionActive() override;
  bool ConfirmSelection() override;
  void Cancel() override;

 private:
  struct Op;
  struct Analysis;
  void runOperation(std::shared_ptr<Op> op);
  base::Result<std::string> runQuickCapture(const std::shared_ptr<Op>& op);
  base::Result<std::string> runOverlayCapture(const std::shared_ptr<Op>& op);
  std::optional<std::pair<std::string, std::string>> waitForOverlayPrompt(const std::shared_ptr<Op>& op);
  base::Result<std::string> interact(const std::shared_ptr<Op>& op, const engine::Rect& rect, const std::string& prompt,
                                     const std::string& raw, const std::string& mode);
  Analysis captureAndAnalyzeImageCtx(const std::shared_ptr<Op>& op, const engine::Rect& rect, const std::string& prompt);
  bool operationCurrent(const Op& op);
  base::Error runIfCurrent(const Op& op, const std::function<base::Error()>& action);
  base::Error speakResponse(const std::string& text);
  void telemetry(const std::string& name, std::chrono::nanoseconds d);
  engine::Rect primaryDisplay();
  void reapTasks(bool all);

  SniperDeps deps_;
  std::mutex publishMu_;
  std::mutex mu_;
  engine::SniperConfig config_;
  std::function<void(const engine::Rect&)> onFlashPreview_;
  std::function<void(const std::string&, std::chrono::nanoseconds)> onTelemetry_;
  std::function<std::function<void()>()> startThinking_;
  std::shared_ptr<engine::VisualActionLogger> actionLogger_;
  FocusContextHook focusCapture_;
  std::shared_ptr<engine::OCRProvider> ocrProvider_;
  uint64_t activeID_ = 0;
  std::shared_ptr<Op> active_;  // the active operation; its cancel is activeCancel
  std::string activeMode_;
  bool awaitingPrompt_ = false;

  std::mutex tasksMu_;
  std::vector<std::pair<std::thread, std::shared_ptr<bool>>> tasks_;
};

// "What is in this region?" without words; words that begin with "what" unchanged; otherwise
// "What is " and the words.
std::string buildSniperPrompt(bool use_text, std::string_view prompt);
// The quick-capture box around the cursor, kept on the display when there is one.
engine::Rect quickCaptureRect(int64_t cx, int64_t cy, int64_t w, int64_t h, const engine::Rect& display);
// The stage an analysis failed at, marked on its error (base::Is): "capture_failed",
// "preprocess_failed" and "encode_failed"; any other error (a missing client, the cloud,
// cancellation) is "analysis_failed", and no error none.
const base::Error& ErrFocusCaptureStage();
const base::Error& ErrFocusPreprocessStage();
const base::Error& ErrFocusEncodeStage();
std::string focusCaptureErrorCategory(const base::Error& err);

// The cloud vision client as the handler holds it.
class VisionGatewayHTTPClient;
std::shared_ptr<GatewayClient> FocusGatewayOf(std::shared_ptr<VisionGatewayHTTPClient> client);

}  // namespace ombrel::vision
