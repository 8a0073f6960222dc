#include "engine/vision/window_capture.h"

#include <algorithm>

#include "base/errors/error_mark.h"
#include "engine/vision/image_ops.h"

namespace ombrel::vision {

namespace cap = platform::capture;

const base::Error& ErrWindowNotShown() {
  static const base::Error err = base::Error::New("window is minimised or hidden");
  return err;
}

const base::Error& ErrWindowNotDrawn() {
  static const base::Error err = base::Error::New("window has not drawn itself yet");
  return err;
}

const base::Error& ErrWindowCovered() {
  static const base::Error err = base::Error::New("window is covered by another window");
  return err;
}

const base::Error& ErrNoScreenCapture() {
  static const base::Error err = base::Error::New("capture provider not available");
  return err;
}

namespace {
base::Error NotShownError(uint64_t window) {
  return base::Mark(base::Error::Format("window {} is minimised or hidden", window), ErrWindowNotShown());
}
}  // namespace

WindowCapturer::WindowCapturer(std::shared_ptr<cap::WindowCaptureBackend> backend) : backend_(std::move(backend)) {}

base::Result<Image> WindowCapturer::CaptureWindowHWND(uint64_t window) { return CaptureWindowPart(window, nullptr); }

base::Result<Image> WindowCapturer::CaptureWindowPart(uint64_t window, const WindowPartFunc& part) {
  if (window == 0) return base::Failf("invalid window handle");
  auto geo = backend_->Geometry(window);
  if (!geo) return base::Fail(geo.error());
  if (!geo->Shown()) return base::Fail(NotShownError(window));
  const int64_t w = geo->width, h = geo->height;
  if (w <= 0 || h <= 0) return base::Failf("invalid window dimensions: {}x{}", w, h);
  const Bounds whole{0, 0, w, h};
  Bounds want = whole;
  if (part) {
    if (auto p = part(w, h)) want = Intersect(*p, whole);
    if (want.Empty()) want = whole;
  }
  if (want.Width() > kMaxCapturePixels / want.Height()) {
    return base::Failf("window of {}x{} is too large to capture (at most {} pixels)", want.Width(), want.Height(),
                       kMaxCapturePixels);
  }
  // Each method's failure is kept: a lost connection reads differently from a refused read.
  std::vector<base::Error> failures;
  std::string texts;
  for (cap::WindowMethod m :
       {cap::WindowMethod::kCompositePixmap, cap::WindowMethod::kWindowImage, cap::WindowMethod::kRootCrop}) {
    auto r = backend_->ReadPart(m, window, w, h, {want.x0, want.y0, want.x1, want.y1});
    if (!r) {
      // Unmapped since it was asked, or covered: what lies at its rectangle is another program's.
      if (base::Is(r.error(), cap::ErrWindowNotViewable())) {
        base::Error err = base::Mark(r.error(), ErrWindowNotShown());
        if (base::Is(r.error(), cap::ErrWindowNotDrawn())) err = base::Mark(std::move(err), ErrWindowNotDrawn());
        if (base::Is(r.error(), cap::ErrWindowCovered())) err = base::Mark(std::move(err), ErrWindowCovered());
        return base::Fail(err);
      }
      texts += (texts.empty() ? "" : "; ") + r.error().Message();
      failures.push_back(r.error());
      continue;
    }
    Image img;
    img.Width = r->width;
    img.Height = r->height;
    img.Pixels = std::move(r->pixels);
    return img;
  }
  // A window hidden while it was read fails every method: it says so, or a caller would read its
  // rectangle of the screen, which shows other programs.
  if (base::Error now = CheckShown(window); base::Is(now, ErrWindowNotShown())) return base::Fail(now);
  return base::Fail(base::WrapWithMessage(base::Join(std::move(failures)),
                                          fmt::format("window capture produced no usable image ({})", texts)));
}

base::Error WindowCapturer::CheckShown(uint64_t window) {
  auto geo = backend_->Geometry(window);
  if (!geo) return geo.error();
  return geo->Shown() ? base::Error() : NotShownError(window);
}

base::Result<Image> ScreenInPlaceOfWindow(const base::Error& window_err, engine::ScreenCaptureProvider* screen,
                                          const engine::Rect& rect, const ScreenGuard& guard,
                                          const StillShownFunc& still_shown) {
  if (base::Is(window_err, ErrWindowNotShown())) return base::Fail(window_err);
  if (!screen) return base::Fail(ErrNoScreenCapture());
  std::function<void()> end = guard ? guard() : nullptr;
  auto img = screen->CaptureRegion(rect);
  if (end) end();
  if (!img) return base::Fail(img.error());
  if (still_shown) TRY(still_shown());
  return FromEngine(std::move(*img), rect.X, rect.Y);
}

void WindowCapturer::ReleaseWindow(uint64_t window) { backend_->Release(window); }

}  // namespace ombrel::vision
