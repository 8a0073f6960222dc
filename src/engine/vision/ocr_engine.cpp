#include "engine/vision/ocr_engine.h"

#include <map>
#include <mutex>

#include "base/text/ascii.h"
#include "base/errors/barrier.h"
#include "base/text/trim.h"
#include "engine/vision/ocr/module_bytes.h"
#include "engine/vision/ocr/tesseract_module.h"
#include "engine/vision/preprocess.h"
#include "engine/vision/service_fault.h"
#include "platform/embedded_module.h"
#include "platform/process/forked_call.h"

namespace ombrel::vision {

using Clock = std::chrono::steady_clock;

std::string TesseractLanguageFor(std::string_view locale) {
  static const std::map<std::string, std::string, std::less<>> kByLanguage = {
      {"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"},
      {"nl", "nld"}, {"pl", "pol"}, {"ru", "rus"}, {"ja", "jpn"}, {"ko", "kor"}, {"sv", "swe"},
      {"zh-cn", "chi_sim"}, {"zh-hans", "chi_sim"}, {"zh-tw", "chi_tra"}, {"zh-hant", "chi_tra"},
  };
  std::string low = base::ToLowerASCII(base::TrimASCIISpace(locale));
  for (char& c : low) {
    if (c == '_') c = '-';
  }
  if (auto it = kByLanguage.find(low); it != kByLanguage.end()) return it->second;
  std::string lang = low.substr(0, low.find('-'));
  if (lang == "zh") return "chi_sim";
  if (auto it = kByLanguage.find(lang); it != kByLanguage.end()) return it->second;
  return "eng";
}

namespace {

base::Result<const tesseract_module::Api*> TesseractApi() {
  void* entry = TRY(platform::EmbeddedModuleSymbol("ocr", tesseract_module::EmbeddedModule(),
                                                   tesseract_module::kEntryName));
  const tesseract_module::Api* api = reinterpret_cast<tesseract_module::EntryFn>(entry)();
  if (!api || api->version != tesseract_module::kVersion) {
    return base::Failf("the ocr module is of another build");
  }
  return api;
}

// Held by every call into Tesseract in this process and around each fork of a recognition, so
// that no child starts inside another engine's call (with a lock of that call held for good).
std::mutex& TesseractLock() {
  static std::mutex mu;
  return mu;
}

// Recognition's layout pass asks for no cancellation and, on a busy picture (a fine
// checkerboard), runs for tens of seconds and gigabytes: each recognition runs in a child forked
// from the worker, which holds the loaded recogniser already, and a child still at work when the
// request's limit passes is killed. The recogniser in this process is never used for
// recognition, so it stays as it was loaded.
class TesseractRecognizer final : public TextRecognizer {
 public:
  TesseractRecognizer(std::string language, std::string datapath)
      : language_(std::move(language)), datapath_(std::move(datapath)) {}
  ~TesseractRecognizer() override {
    std::lock_guard lk(TesseractLock());
    if (recogniser_) api_->destroy(recogniser_);
  }

  base::Error Init() override {
    auto api = TesseractApi();
    if (!api) return base::Wrap(api.error(), "ocr init");
    std::lock_guard lk(TesseractLock());
    api_ = *api;
    recogniser_ = api_->create(language_.c_str(), datapath_.empty() ? nullptr : datapath_.c_str());
    if (api_->init(recogniser_) != 0) {
      return base::Error::Format("ocr init: language data for {:?} is not installed", language_);
    }
    return {};
  }

  base::Result<std::string> Recognize(const base::Context& ctx, const engine::Image& img) override {
    if (img.Width <= 0 || img.Height <= 0 ||
        img.Pixels.size() != static_cast<size_t>(img.Width * img.Height * 4)) {
      return base::Failf("recognise text: image is empty");
    }
    if (!recogniser_) return base::Failf("recognise text: not initialised");
    auto recognise = [&]() -> base::Result<std::string> {
      char* text = nullptr;
      int stopped = 0;
      if (api_->recognise(recogniser_, img.Pixels.data(), static_cast<int>(img.Width), static_cast<int>(img.Height),
                          static_cast<int>(img.Width * 4), nullptr, nullptr, &text, &stopped) != 0) {
        return base::Failf("recognition failed");
      }
      std::string out(text ? text : "");
      api_->free_text(text);
      return out;
    };
    auto out = platform::RunForked(ctx, TesseractLock(), recognise, kMaxRecognisedText);
    if (out) return out;
    if (base::Is(out.error(), base::DeadlineExceeded())) return base::Failf("recognise text: timeout: context deadline exceeded");
    return base::Fail(base::Wrap(out.error(), "recognise text"));
  }

 private:
  // Far more than a screen of text.
  static constexpr size_t kMaxRecognisedText = size_t{4} << 20;
  std::string language_, datapath_;
  const tesseract_module::Api* api_ = nullptr;
  void* recogniser_ = nullptr;  // made by Init
};

}  // namespace

std::unique_ptr<TextRecognizer> NewTesseractRecognizer(std::string language, std::string datapath) {
  return std::make_unique<TesseractRecognizer>(std::move(language), std::move(datapath));
}

struct OcrEngine::Request {
  Request(engine::Image img, base::CancelableContext c) : image(std::move(img)), call(std::move(c)) {}
  engine::Image image;  // a copy: a caller that gives up leaves the worker a valid image
  base::CancelableContext call;  // the caller's context with the request's limit
  bool taken = false, done = false;  // guarded by the engine's sig_->mu
  base::Result<std::string> result = std::string();
};

OcrEngine::OcrEngine(std::function<std::unique_ptr<TextRecognizer>()> make, std::chrono::milliseconds init_limit,
                     std::chrono::milliseconds request_limit)
    : make_(std::move(make)), init_limit_(init_limit), request_limit_(request_limit) {}

std::unique_ptr<OcrEngine> OcrEngine::ForLocale(std::string_view locale) {
  std::string lang = TesseractLanguageFor(locale);
  return std::make_unique<OcrEngine>([lang] { return NewTesseractRecognizer(lang); });
}

OcrEngine::~OcrEngine() {
  // A request on the worker was cancelled by its caller's return, so the join is short.
  {
    std::lock_guard lk(sig_->mu);
    stopping_ = true;
  }
  sig_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

void OcrEngine::worker() {
  std::unique_ptr<TextRecognizer> rec = make_();
  base::Error err = rec ? rec->Init() : base::Error::New("ocr init: no recogniser");
  {
    std::lock_guard lk(sig_->mu);
    initErr_ = err;
    ready_ = true;
  }
  sig_->cv.notify_all();
  if (err) return;
  for (;;) {
    std::shared_ptr<Request> req;
    {
      std::unique_lock lk(sig_->mu);
      sig_->cv.wait(lk, [&] { return stopping_ || (offered_ && !offered_->taken); });
      if (stopping_) return;
      req = offered_;
      req->taken = true;
      offered_.reset();
    }
    sig_->cv.notify_all();
    auto result = rec->Recognize(req->call.ctx, req->image);
    {
      std::lock_guard lk(sig_->mu);
      req->result = std::move(result);
      req->done = true;
    }
    sig_->cv.notify_all();
  }
}

base::Error OcrEngine::start() {
  std::call_once(once_, [this] { thread_ = base::Thread("OCR", [this] { worker(); }); });
  std::unique_lock lk(sig_->mu);
  if (!sig_->cv.wait_for(lk, init_limit_, [&] { return ready_; })) {
    return AsServiceFault(base::Mark(base::Error::New("ocr init: context deadline exceeded"), ErrRecognizerBusy()));
  }
  return initErr_;
}

base::Result<std::string> OcrEngine::Run(const base::Context& ctx, const engine::Image& image) {
  // The worker holds a copy of the image while it recognises it: the copy is bounded.
  if (image.Width * image.Height > kMaxRecognisedPixels) {
    return base::Failf("recognise text: image of {}x{} is too large", image.Width, image.Height);
  }
  if (base::Error err = start()) return base::Fail(err);
  auto req = std::make_shared<Request>(image, base::WithTimeout(ctx, request_limit_));
  const base::Context& call = req->call.ctx;
  // The caller's cancel and the limit wake the waits below; the wake-up holds the signal, not
  // the engine.
  const uint64_t wake = call.OnDone([sig = sig_] {
    { std::lock_guard lk(sig->mu); }
    sig->cv.notify_all();
  });
  // Whatever way this returns, a request still on the worker is told to stop.
  base::ScopedCancel stop(req->call.cancel);
  auto gaveUp = [&](const char* step) {
    call.RemoveOnDone(wake);
    base::Error why = call.Err() ? call.Err() : base::ContextCanceled();
    return base::Fail(AsServiceFault(base::Mark(base::Wrap(why, step), ErrRecognizerBusy())));
  };
  std::unique_lock lk(sig_->mu);
  // A hand-over without a buffer: wait for the slot and for the worker to take the request.
  sig_->cv.wait(lk, [&] { return !offered_ || stopping_ || call.IsDone(); });
  if (stopping_ || call.IsDone()) return gaveUp("ocr send");
  offered_ = req;
  sig_->cv.notify_all();
  sig_->cv.wait(lk, [&] { return req->taken || call.IsDone(); });
  if (!req->taken) {
    if (offered_ == req) offered_.reset();
    sig_->cv.notify_all();
    lk.unlock();
    return gaveUp("ocr send");
  }
  sig_->cv.wait(lk, [&] { return req->done || call.IsDone(); });
  // A recognition the limit or the caller stopped reads as the wait's end, whichever side woke
  // first.
  if (!req->done || (!req->result && call.IsDone())) {
    lk.unlock();
    return gaveUp("ocr wait");
  }
  base::Result<std::string> out = std::move(req->result);
  lk.unlock();
  call.RemoveOnDone(wake);
  return out;
}

base::Result<engine::OCRResult> OcrEngine::ExtractText(const base::Context& ctx, const engine::Image& image) {
  auto text = Run(ctx, image);
  if (!text) return base::Fail(text.error());
  engine::OCRResult out;
  out.Text = std::move(*text);
  return out;
}

base::Result<double> OcrEngine::ExtractNumber(const base::Context& ctx, const engine::Image& image) {
  auto text = TRY(Run(ctx, image));
  return parseFirstFloat(text);
}

}  // namespace ombrel::vision
