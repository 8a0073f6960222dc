// Text recognition over Tesseract on one worker thread per engine object: started by the first
// request, kept until the engine is destroyed. Callers hand it one request at a time (5 s to be
// taken, 5 s in all for the answer); the pixels travel in memory, so no image file is ever
// written. A request whose caller gives up (its limit, its context) is stopped on the worker:
// Tesseract's recognition runs in a child process that is killed then, so the worker is free
// again for the next one.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/interfaces/vision.h"

namespace ombrel::vision {

// Larger images are refused before they reach the worker (an 8K screen fits).
inline constexpr int64_t kMaxRecognisedPixels = int64_t{1} << 25;

// Tesseract's language name for a locale ("en-US" gives "eng"); "eng" for one it has no name for.
std::string TesseractLanguageFor(std::string_view locale);

// Stands between the worker and the recogniser, so the queue and deadlines can be exercised
// with a recogniser of the test's own.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // On the worker thread, once.
  virtual base::Error Init() = 0;
  // On the worker thread; stops early (with an error) once ctx is done. ctx is only read with
  // IsDone(), which is lock-free, so the recogniser may ask it as often as it likes.
  virtual base::Result<std::string> Recognize(const base::Context& ctx, const engine::Image& img) = 0;
};
std::unique_ptr<TextRecognizer> NewTesseractRecognizer(std::string language, std::string datapath = "");

class OcrEngine final : public engine::OCRProvider {
 public:
  // The recogniser is made on the worker thread by `make`.
  explicit OcrEngine(std::function<std::unique_ptr<TextRecognizer>()> make,
                     std::chrono::milliseconds init_limit = std::chrono::seconds(5),
                     std::chrono::milliseconds request_limit = std::chrono::seconds(5));
  // Tesseract for the locale.
  static std::unique_ptr<OcrEngine> ForLocale(std::string_view locale);
  ~OcrEngine() override;

  base::Result<double> ExtractNumber(const base::Context& ctx, const engine::Image& image) override;
  base::Result<engine::OCRResult> ExtractText(const base::Context& ctx, const engine::Image& image) override;

 private:
  struct Request;
  // The lock and its signal, shared with the wake-ups that contexts run on their own threads:
  // one that fires as a call returns then finds them alive.
  struct Signal {
    std::mutex mu;
    std::condition_variable cv;
  };
  base::Result<std::string> Run(const base::Context& ctx, const engine::Image& image);
  base::Error start();
  void worker();

  std::function<std::unique_ptr<TextRecognizer>()> make_;
  std::chrono::milliseconds init_limit_, request_limit_;
  std::once_flag once_;
  const std::shared_ptr<Signal> sig_ = std::make_shared<Signal>();
  bool ready_ = false;         // guarded by sig_->mu
  base::Error initErr_;        // written before ready_
  bool stopping_ = false;      // guarded by sig_->mu
  std::shared_ptr<Request> offered_;  // the one request being handed over; guarded by sig_->mu
  std::thread thread_;
};

}  // namespace ombrel::vision
