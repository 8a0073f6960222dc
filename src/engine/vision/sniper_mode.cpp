#include "engine/vision/sniper_mode.h"

#include <algorithm>
#include <cmath>

#include "base/text/ascii.h"
#include "base/errors/barrier.h"
#include "base/errors/error_mark.h"
#include "base/errors/log.h"
#include "base/text/trim.h"
#include "base/crypto/uuid.h"
#include "engine/vision/png.h"
#include "engine/vision/vision_gateway_client.h"

namespace ombrel::vision {

namespace {

constexpr const char* kApology = "Sorry, I couldn't analyse that";
constexpr const char* kPromptHint = "Hold PTT or the Focus Capture key and tell Ombrel what to analyse";

bool hasPrefix(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

}  // namespace

std::string buildSniperPrompt(bool use_text, std::string_view prompt) {
  std::string text = base::TrimmedUnicode(prompt);
  if (!use_text || text.empty()) return "What is in this region?";
  const std::string lower = base::ToLowerASCII(text);
  if (lower.size() >= 4 && hasPrefix(lower, "what")) return text;
  return "What is " + text;
}

engine::Rect quickCaptureRect(int64_t cx, int64_t cy, int64_t w, int64_t h, const engine::Rect& d) {
  if (w < 1) w = 400;
  if (h < 1) h = 400;
  int64_t left = cx - w / 2, top = cy - h / 2;
  if (d.Width >= 1 && d.Height >= 1) {
    left = std::max(std::min(std::max(left, d.X), d.X + d.Width - w), d.X);
    top = std::max(std::min(std::max(top, d.Y), d.Y + d.Height - h), d.Y);
  }
  return {left, top, w, h};
}

const base::Error& ErrFocusCaptureStage() {
  static const base::Error err = base::Error::New("capture focus context");
  return err;
}
const base::Error& ErrFocusPreprocessStage() {
  static const base::Error err = base::Error::New("preprocess");
  return err;
}
const base::Error& ErrFocusEncodeStage() {
  static const base::Error err = base::Error::New("encode image");
  return err;
}

std::string focusCaptureErrorCategory(const base::Error& err) {
  if (!err) return "";
  if (base::Is(err, ErrFocusCaptureStage())) return "capture_failed";
  if (base::Is(err, ErrFocusPreprocessStage())) return "preprocess_failed";
  if (base::Is(err, ErrFocusEncodeStage())) return "encode_failed";
  return "analysis_failed";
}

struct SniperModeHandler::Op {
  explicit Op(base::CancelableContext s) : scope(std::move(s)) {}
  uint64_t id = 0;
  base::CancelableContext scope;
  std::string mode;
  bool useText = false;
  std::string promptBytes, text;
  engine::SniperConfig config;
  std::function<void(const engine::Rect&)> flash;
  // The prompts handed to an overlay operation: 4 slots, never waited on by the sender.
  std::mutex qmu;
  std::condition_variable qcv;
  std::deque<std::string> prompts;
  void put(std::string p) {
    std::lock_guard lk(qmu);
    if (prompts.size() >= 4) return;
    prompts.push_back(std::move(p));
    qcv.notify_all();
  }
};

struct SniperModeHandler::Analysis {
  std::string answer;
  std::optional<engine::VisionLookupMetadata> lookup;
  std::shared_ptr<const engine::Image> image;
  base::Error err;
};

SniperModeHandler::SniperModeHandler(SniperDeps deps) : deps_(std::move(deps)) {
  if (!deps_.preprocess) deps_.preprocess = PreprocessImage;
}

SniperModeHandler::~SniperModeHandler() {
  Cancel();
  reapTasks(true);
}

void SniperModeHandler::reapTasks(bool all) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lk(tasksMu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (all || *it->second) {
        ended.push_back(std::move(it->first));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : ended) t.join();
}

void SniperModeHandler::SetConfig(const engine::SniperConfig& config) {
  std::lock_guard lk(mu_);
  config_ = config;
}
void SniperModeHandler::SetFlashPreview(std::function<void(const engine::Rect&)> preview) {
  std::lock_guard lk(mu_);
  onFlashPreview_ = std::move(preview);
}
void SniperModeHandler::SetTelemetry(std::function<void(const std::string&, std::chrono::nanoseconds)> hook) {
  std::lock_guard lk(mu_);
  onTelemetry_ = std::move(hook);
}
void SniperModeHandler::SetThinkingFiller(std::function<std::function<void()>()> start) {
  std::lock_guard lk(mu_);
  startThinking_ = std::move(start);
}
void SniperModeHandler::SetActionLogger(std::shared_ptr<engine::VisualActionLogger> logger) {
  std::lock_guard lk(mu_);
  actionLogger_ = std::move(logger);
}
void SniperModeHandler::SetFocusContextCapture(FocusContextHook hook, std::shared_ptr<engine::OCRProvider> ocr) {
  std::lock_guard lk(mu_);
  focusCapture_ = std::move(hook);
  ocrProvider_ = std::move(ocr);
}

std::string SniperModeHandler::CaptureMode() {
  std::lock_guard lk(mu_);
  return config_.CaptureMode == "quick-capture" ? "quick-capture" : "overlay";
}

bool SniperModeHandler::AwaitingPrompt() {
  std::lock_guard lk(mu_);
  return active_ && awaitingPrompt_;
}

void SniperModeHandler::HandleDoublePress(bool use_text, std::span<const uint8_t> prompt) {
  std::string bytes(prompt.begin(), prompt.end());
  std::string text = base::TrimmedUnicode(bytes);
  std::unique_lock lk(mu_);
  if (active_) {
    if (activeMode_ == "overlay" && awaitingPrompt_ && !text.empty()) {
      awaitingPrompt_ = false;
      auto op = active_;
      lk.unlock();
      if (auto* aware = dynamic_cast<promptAwareRegionOverlay*>(deps_.overlay.get())) aware->SetPromptReady(true);
      op->put(text);
      return;
    }
    lk.unlock();
    Cancel();
    return;
  }
  auto op = std::make_shared<Op>(base::WithTimeout(base::Context::Background(), deps_.deadline));
  op->mode = config_.CaptureMode == "quick-capture" ? "quick-capture" : "overlay";
  op->id = ++activeID_;
  op->useText = use_text;
  op->promptBytes = bytes;
  op->text = text;
  op->config = config_;
  op->flash = onFlashPreview_;
  active_ = op;
  activeMode_ = op->mode;
  awaitingPrompt_ = op->mode == "overlay" && text.empty();
  lk.unlock();
  base::Logf("[FocusCapture] operation {} started mode={}", op->id, op->mode);
  reapTasks(false);
  auto done = std::make_shared<bool>(false);
  std::lock_guard tl(tasksMu_);
  tasks_.emplace_back(base::Thread("FocusCapture", [this, op, done] {
    runOperation(op);
    std::lock_guard lk(tasksMu_);
    *done = true;
  }), done);
}

void SniperModeHandler::FinishPromptCapture() {
  std::shared_ptr<Op> op;
  {
    std::lock_guard lk(mu_);
    if (!active_ || !awaitingPrompt_) return;
    op = active_;
  }
  op->put("");
}

bool SniperModeHandler::SelectionActive() {
  {
    std::lock_guard lk(mu_);
    if (!active_ || activeMode_ != "overlay") return false;
  }
  auto* c = dynamic_cast<confirmableRegionOverlay*>(deps_.overlay.get());
  return c != nullptr && c->SelectionActive();
}

bool SniperModeHandler::ConfirmSelection() {
  {
    std::lock_guard lk(mu_);
    if (!active_ || activeMode_ != "overlay") return false;
  }
  auto* c = dynamic_cast<confirmableRegionOverlay*>(deps_.overlay.get());
  return c != nullptr && c->ConfirmSelection();
}

void SniperModeHandler::Cancel() {
  std::lock_guard publish(publishMu_);
  std::shared_ptr<Op> op;
  {
    std::lock_guard lk(mu_);
    if (!active_) return;
    op = std::move(active_);
    active_.reset();
    ++activeID_;
    activeMode_.clear();
    awaitingPrompt_ = false;
  }
  base::Logf("[FocusCapture] operation {} cancelled", op->id);
  op->scope.cancel();
  op->qcv.notify_all();
  if (deps_.overlay) (void)deps_.overlay->Cancel();
  if (deps_.tts) (void)deps_.tts->Cancel();
}

bool SniperModeHandler::operationCurrent(const Op& op) {
  if (op.scope.ctx.IsDone()) return false;
  std::lock_guard lk(mu_);
  return op.id == 0 || (active_ && activeID_ == op.id);
}

base::Error SniperModeHandler::runIfCurrent(const Op& op, const std::function<base::Error()>& action) {
  std::lock_guard publish(publishMu_);
  if (!operationCurrent(op)) return base::ContextCanceled();
  return action();
}

base::Error SniperModeHandler::speakResponse(const std::string& text) {
  if (auto* r = dynamic_cast<responseTTSService*>(deps_.tts.get())) return r->SpeakResponse(text);
  (void)deps_.tts->Cancel();
  return deps_.tts->Speak(text);
}

void SniperModeHandler::telemetry(const std::string& name, std::chrono::nanoseconds d) {
  std::function<void(const std::string&, std::chrono::nanoseconds)> hook;
  {
    std::lock_guard lk(mu_);
    hook = onTelemetry_;
  }
  if (hook) hook(name, d);
}

engine::Rect SniperModeHandler::primaryDisplay() {
  auto displays = deps_.captureProvider->GetDisplayBounds();
  if (!displays || displays->empty()) return {};
  for (const engine::Rect& r : *displays) {
    if (r.X <= 0 && r.Y <= 0 && r.X + r.Width > 0 && r.Y + r.Height > 0) return r;
  }
  return displays->front();
}

void SniperModeHandler::runOperation(std::shared_ptr<Op> op) {
  struct Cleanup {
    SniperModeHandler* h;
    std::shared_ptr<Op> op;
    ~Cleanup() {
      op->scope.cancel();
      std::lock_guard lk(h->mu_);
      if (h->activeID_ == op->id && h->active_ == op) {
        h->active_.reset();
        h->activeMode_.clear();
        h->awaitingPrompt_ = false;
      }
    }
  } cleanup{this, op};
  if (!deps_.captureProvider || !deps_.gatewayClient || !deps_.tts || (op->mode == "overlay" && !deps_.overlay)) {
    return;
  }
  telemetry("focus_started", {});
  base::Result<std::string> answer = op->mode == "quick-capture" ? runQuickCapture(op) : runOverlayCapture(op);
  if (!operationCurrent(*op)) return;
  if (!answer) {
    base::Logf("[FocusCapture] analysis failed: {}", answer.error().Message());
    (void)runIfCurrent(*op, [&] { return speakResponse(kApology); });
  } else if (!answer->empty()) {
    (void)runIfCurrent(*op, [&] { return speakResponse(*answer); });
  } else {
    (void)runIfCurrent(*op, [&] { return deps_.tts->Cancel(); });
  }
}

base::Result<std::string> SniperModeHandler::runQuickCapture(const std::shared_ptr<Op>& op) {
  const auto start = std::chrono::steady_clock::now();
  auto [cx, cy] = deps_.cursor ? deps_.cursor() : std::pair<int64_t, int64_t>{0, 0};
  const engine::Rect box = quickCaptureRect(cx, cy, op->config.QuickWidth, op->config.QuickHeight, primaryDisplay());
  if (box.Width <= 0 || box.Height <= 0) return std::string();
  if (op->flash) op->flash(box);
  telemetry("focus_completed", std::chrono::steady_clock::now() - start);
  if (op->scope.ctx.WaitFor(deps_.flashPause)) return std::string();
  const std::string prompt = buildSniperPrompt(op->useText, op->promptBytes);
  return interact(op, box, prompt, op->text, "quick-capture");
}

base::Result<std::string> SniperModeHandler::runOverlayCapture(const std::shared_ptr<Op>& op) {
  const auto start = std::chrono::steady_clock::now();
  const engine::Rect display = primaryDisplay();
  struct Handover {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<base::Result<RegionSelection>> result;
  };
  auto handover = std::make_shared<Handover>();
  std::shared_ptr<RegionOverlay> overlay = deps_.overlay;
  const bool ready = !op->text.empty();
  std::thread selection = base::Thread("FocusCapture", [overlay, display, ready, handover] {
    base::Result<RegionSelection> r = [&] {
      if (auto* aware = dynamic_cast<promptAwareRegionOverlay*>(overlay.get())) {
        return aware->SelectRegionWithPrompt(display, ready);
      }
      return overlay->SelectRegion(display);
    }();
    std::lock_guard lk(handover->mu);
    handover->result = std::move(r);
    handover->cv.notify_all();
  });
  const uint64_t hook = op->scope.ctx.OnDone([handover] {
    std::lock_guard lk(handover->mu);
    handover->cv.notify_all();
  });
  std::optional<base::Result<RegionSelection>> result;
  {
    std::unique_lock lk(handover->mu);
    handover->cv.wait(lk, [&] { return handover->result.has_value() || op->scope.ctx.IsDone(); });
    if (handover->result) result = std::move(handover->result);
  }
  op->scope.ctx.RemoveOnDone(hook);
  if (!result) {
    // A selection that was not open yet when the scope ended would miss one cancel: repeat it
    // until the selection task has answered (its late result is dropped).
    for (;;) {
      (void)overlay->Cancel();
      std::unique_lock lk(handover->mu);
      if (handover->cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return handover->result.has_value(); })) break;
    }
    selection.join();
    return std::string();
  }
  selection.join();
  // Not spoken, as a cancelled selection is not, but kept for whoever reads the log.
  if (!*result) base::Logf("[FocusCapture] region selection failed: {}", result->error().Message());
  if (!*result || !(*result)->Confirmed || (*result)->Rect.Width <= 0 || (*result)->Rect.Height <= 0) {
    return std::string();
  }
  telemetry("focus_completed", std::chrono::steady_clock::now() - start);
  auto prompt = waitForOverlayPrompt(op);
  if (!prompt) return std::string();
  return interact(op, (*result)->Rect, prompt->first, prompt->second, "overlay");
}

std::optional<std::pair<std::string, std::string>> SniperModeHandler::waitForOverlayPrompt(
    const std::shared_ptr<Op>& op) {
  if (!op->text.empty()) return std::pair{buildSniperPrompt(true, op->text), op->text};
  auto hint = [&] { (void)deps_.tts->Speak(kPromptHint); };
  const uint64_t hook = op->scope.ctx.OnDone([op] {
    std::lock_guard lk(op->qmu);
    op->qcv.notify_all();
  });
  std::optional<std::pair<std::string, std::string>> won;
  std::unique_lock lk(op->qmu);
  bool hinted = false;
  while (!op->prompts.empty()) {
    std::string p = base::TrimmedUnicode(op->prompts.front());
    op->prompts.pop_front();
    if (!p.empty()) {
      won = std::pair{buildSniperPrompt(true, p), p};
      break;
    }
    hinted = true;
  }
  if (!won && hinted) {
    lk.unlock();
    hint();
    lk.lock();
  }
  while (!won) {
    op->qcv.wait(lk, [&] { return !op->prompts.empty() || op->scope.ctx.IsDone(); });
    if (op->scope.ctx.IsDone()) break;
    std::string p = base::TrimmedUnicode(op->prompts.front());
    op->prompts.pop_front();
    if (!p.empty()) {
      won = std::pair{buildSniperPrompt(true, p), p};
    } else {
      lk.unlock();
      hint();
      lk.lock();
    }
  }
  lk.unlock();
  op->scope.ctx.RemoveOnDone(hook);
  return won;
}

base::Result<std::string> SniperModeHandler::interact(const std::shared_ptr<Op>& op, const engine::Rect& rect,
                                                      const std::string& prompt, const std::string& raw,
                                                      const std::string& mode) {
  std::function<std::function<void()>()> start_thinking;
  std::shared_ptr<engine::VisualActionLogger> logger;
  {
    std::lock_guard lk(mu_);
    start_thinking = startThinking_;
    logger = actionLogger_;
  }
  const std::string owner = logger ? logger->CurrentOwnerID() : "";
  std::function<void()> stop = start_thinking ? start_thinking() : nullptr;
  if (!stop) stop = [] {};
  const auto start = std::chrono::steady_clock::now();
  Analysis a = captureAndAnalyzeImageCtx(op, rect, prompt);
  if (!operationCurrent(*op)) {
    stop();
    return base::Fail(base::ContextCanceled());
  }
  const std::string answer = base::TrimmedUnicode(a.answer);
  if (logger) {
    engine::ActionLogEntry e;
    e.Kind = e.Source = "vision";
    e.OwnerID = owner;
    e.Phrase = base::TrimmedUnicode(raw);
    e.ResolvedAction = answer;
    e.Success = !a.err && !answer.empty();
    e.LatencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    engine::VisualActionLogDetails v;
    v.Mode = mode;
    v.Status = a.err ? "failed" : !answer.empty() ? "completed" : "no_response";
    v.Prompt = base::TrimmedUnicode(prompt);
    v.ErrorCategory = focusCaptureErrorCategory(a.err);
    v.Lookup = a.lookup;
    e.Visual = v;
    std::vector<engine::VisualLogImage> images;
    if (a.image) images.push_back({"Focus context", a.image});
    base::Error err = runIfCurrent(*op, [&] {
      logger->AppendVisual(e, images);
      return base::Error();
    });
    if (err) {
      stop();
      return base::Fail(err);
    }
  }
  stop();
  if (a.err) return base::Fail(a.err);
  return answer;
}

SniperModeHandler::Analysis SniperModeHandler::captureAndAnalyzeImageCtx(const std::shared_ptr<Op>& op,
                                                                 const engine::Rect& rect, const std::string& prompt) {
  telemetry("vision_started", {});
  const auto start = std::chrono::steady_clock::now();
  Analysis out;
  auto finish = [&](Analysis a) {
    telemetry(a.err ? "vision_failed" : "vision_completed", std::chrono::steady_clock::now() - start);
    return a;
  };
  auto fail = [&](base::Error err, std::shared_ptr<const engine::Image> img = nullptr) {
    Analysis a;
    a.err = std::move(err);
    a.image = std::move(img);
    return finish(std::move(a));
  };
  if (!deps_.gatewayClient) return fail(base::Error::New("sniper: gateway client not configured"));
  FocusContextHook hook;
  std::shared_ptr<engine::OCRProvider> ocr;
  {
    std::lock_guard lk(mu_);
    hook = focusCapture_;
    ocr = ocrProvider_;
  }
  if (!hook) return fail(base::Error::New("sniper: focus context capture not configured"));
  auto captured = hook(rect);
  if (!captured) return fail(base::Mark(base::Wrap(captured.error(), "capture focus context"), ErrFocusCaptureStage()));
  auto crop = cropFocusSelection(&captured->image, captured->min, captured->max);
  if (!crop) return fail(base::Mark(base::Error::New("capture focus context: selected area is unavailable"),
                                       ErrFocusCaptureStage()));
  auto composite = buildFocusContextComposite(&captured->image, captured->min, captured->max);
  if (!composite) return fail(base::Mark(base::Wrap(composite.error(), "preprocess"), ErrFocusPreprocessStage()));
  auto prepared = deps_.preprocess(std::optional<Image>(std::move(*composite)), {1600, 937, false, 0});
  if (!prepared) return fail(base::Mark(base::Wrap(prepared.error(), "preprocess"), ErrFocusPreprocessStage()));
  if (!*prepared) return fail(base::Mark(base::Error::New("preprocess: composite image is unavailable"), ErrFocusPreprocessStage()));
  std::string ocr_text;
  if (ocr) {
    if (auto r = ocr->ExtractText(op->scope.ctx, ToEngine(*crop)); r) ocr_text = normaliseFocusOCRText(r->Text);
  }
  auto shown = std::make_shared<const engine::Image>(ToEngine(**prepared));
  auto b64 = EncodePNGBase64(**prepared);
  if (!b64) return fail(base::Mark(base::Wrap(b64.error(), "encode image"), ErrFocusEncodeStage()), shown);
  base::Result<engine::FocusAnalysisResult> res;
  if (auto* full = dynamic_cast<focusCaptureAnalyzer*>(deps_.gatewayClient.get())) {
    engine::VisionRequest req;
    req.Mode = "analysis";
    req.ImagePresentation = "focus_context_composite_v1";
    req.Context.WatcherType = "sniper";
    req.LookupCapability = 1;
    req.Image = std::move(*b64);
    req.Prompt = base::TrimmedUnicode(prompt);
    req.CurrentOCRText = ocr_text;
    if (auto id = base::NewUUID(); id) req.RequestID = *id;
    res = full->AnalyzeFocusCapture(op->scope.ctx, std::move(req));
  } else {
    res = deps_.gatewayClient->AnalyzeRegion(op->scope.ctx, prompt, *b64);
  }
  if (!res) return fail(res.error(), shown);
  out.answer = base::TrimmedUnicode(res->Content);
  out.lookup = res->Lookup;
  out.image = shown;
  return finish(std::move(out));
}

namespace {

class httpFocusGateway final : public GatewayClient, public focusCaptureAnalyzer {
 public:
  explicit httpFocusGateway(std::shared_ptr<VisionGatewayHTTPClient> c) : c_(std::move(c)) {}
  base::Result<engine::FocusAnalysisResult> AnalyzeRegion(const base::Context& ctx, const std::string& prompt,
                                                          const std::string& image) override {
    return c_->AnalyzeRegion(ctx, prompt, image);
  }
  base::Result<engine::FocusAnalysisResult> AnalyzeFocusCapture(const base::Context& ctx,
                                                                engine::VisionRequest req) override {
    return c_->AnalyzeFocusCapture(ctx, std::move(req));
  }

 private:
  std::shared_ptr<VisionGatewayHTTPClient> c_;
};

}  // namespace

std::shared_ptr<GatewayClient> FocusGatewayOf(std::shared_ptr<VisionGatewayHTTPClient> client) {
  if (!client) return nullptr;
  return std::make_shared<httpFocusGateway>(std::move(client));
}

}  // namespace ombrel::vision
