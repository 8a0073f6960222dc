// The OCR engine: Tesseract reads text rendered in the test, one worker serves one request at a
// time with its deadlines, and a failed start stays failed.
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "engine/vision/ocr_engine.h"

namespace ombrel::vision {
namespace {

// Black text on white, rendered with Pango (fontconfig's default sans face).
engine::Image RenderText(const char* text, int w = 420, int h = 90) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold 36");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text, -1);
  cairo_move_to(cr, 16, 16);
  pango_cairo_show_layout(cr, layout);
  cairo_surface_flush(s);
  engine::Image img;
  img.Width = w;
  img.Height = h;
  img.Pixels.resize(static_cast<size_t>(w * h * 4));
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = data + y * stride + x * 4;  // B, G, R, A in memory
      uint8_t* d = img.Pixels.data() + (y * w + x) * 4;
      d[0] = p[2];
      d[1] = p[1];
      d[2] = p[0];
      d[3] = 255;
    }
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return img;
}

TEST(OcrEngine, ReadsRenderedTextAndNumbers) {
  auto ocr = OcrEngine::ForLocale("en-US");
  auto text = ocr->ExtractText(base::Context::Background(), RenderText("LOW FUEL"));
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_NE(text->Text.find("LOW FUEL"), std::string::npos) << text->Text;
  auto num = ocr->ExtractNumber(base::Context::Background(), RenderText("HP 1,234"));
  ASSERT_TRUE(num) << num.error().Message();
  EXPECT_DOUBLE_EQ(*num, 1234);
  auto blank = ocr->ExtractText(base::Context::Background(), RenderText(""));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->Text, "");
  EXPECT_EQ(ocr->ExtractNumber(base::Context::Background(), RenderText("")).error().Message(), "no text to parse");
}

TEST(OcrEngine, LeavesNoImageFilesBehind) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("ombrel-ocr-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  const char* old = getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  auto ocr = OcrEngine::ForLocale("en-US");
  const engine::Image good = RenderText("42", 120, 70);
  for (int i = 0; i < 20; ++i) {
    if (i % 2) {
      EXPECT_FALSE(ocr->ExtractText(base::Context::Background(), engine::Image{}));  // failing requests too
    } else {
      EXPECT_TRUE(ocr->ExtractText(base::Context::Background(), good));
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  std::filesystem::remove_all(tmp);
}

TEST(OcrEngine, MissingLanguageFailsForGood) {
  std::atomic<int> made = 0;
  OcrEngine ocr([&] {
    ++made;
    return NewTesseractRecognizer("qqq");
  });
  auto first = ocr.ExtractText(base::Context::Background(), RenderText("x"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "ocr init: language data for \"qqq\" is not installed");
  EXPECT_EQ(ocr.ExtractText(base::Context::Background(), RenderText("x")).error().Message(), first.error().Message());
  EXPECT_EQ(made, 1);  // one worker, started once
  EXPECT_EQ(TesseractLanguageFor("en-US"), "eng");
  EXPECT_EQ(TesseractLanguageFor("de_DE"), "deu");
  EXPECT_EQ(TesseractLanguageFor("zh-TW"), "chi_tra");
}

// The recogniser's own stop: Tesseract asks the request's context between words.
TEST(OcrEngine, TesseractStopsWhenItsContextIsDone) {
  auto rec = NewTesseractRecognizer("eng");
  ASSERT_FALSE(rec->Init());
  const engine::Image img = RenderText("LOW FUEL WARNING 42");
  auto cancelled = base::WithCancel(base::Context::Background());
  cancelled.cancel();
  auto expired = base::WithTimeout(base::Context::Background(), std::chrono::nanoseconds(0));
  struct Case {
    const char* name;
    base::Context ctx;
    const char* error;
  } cases[] = {
      {"cancelled", cancelled.ctx, "recognise text: context canceled"},
      {"past its limit", expired.ctx, "recognise text: timeout: context deadline exceeded"},
  };
  for (const Case& c : cases) {
    auto r = rec->Recognize(c.ctx, img);
    ASSERT_FALSE(r) << c.name << ": read " << *r;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
  }
  auto read = rec->Recognize(base::Context::Background(), img);  // the recogniser is fine after a stop
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_NE(read->find("LOW FUEL"), std::string::npos) << *read;
}

// A fine checkerboard keeps Tesseract's layout pass, which asks for no cancellation, busy for
// tens of seconds: the request still ends at its limit, and the worker is free for the next one
// at once (the recognition ran in a process that was killed).
TEST(OcrEngine, ABusyPictureEndsAtTheLimitAndFreesTheWorker) {
  OcrEngine ocr([] { return NewTesseractRecognizer("eng"); }, std::chrono::seconds(5), std::chrono::seconds(1));
  ASSERT_TRUE(ocr.ExtractText(base::Context::Background(), RenderText("42", 120, 70)));  // started
  engine::Image board;
  board.Width = 8192;
  board.Height = 4096;
  board.Pixels.resize(static_cast<size_t>(board.Width * board.Height * 4));
  for (int64_t y = 0; y < board.Height; ++y) {
    for (int64_t x = 0; x < board.Width; ++x) {
      uint8_t* p = &board.Pixels[static_cast<size_t>((y * board.Width + x) * 4)];
      p[0] = p[1] = p[2] = ((x / 2 + y / 2) % 2) ? 255 : 0;
      p[3] = 255;
    }
  }
  auto busy = ocr.ExtractText(base::Context::Background(), board);
  ASSERT_FALSE(busy) << "read " << busy->Text;
  EXPECT_TRUE(base::Is(busy.error(), base::DeadlineExceeded())) << busy.error().Message();
  auto next = ocr.ExtractText(base::Context::Background(), RenderText("LOW FUEL"));
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_NE(next->Text.find("LOW FUEL"), std::string::npos) << next->Text;
}

// A recogniser that runs until its request's context ends it, and counts.
struct Counts {
  std::atomic<int> started = 0, stopped = 0;
};
class UntilStopped final : public TextRecognizer {
 public:
  explicit UntilStopped(std::shared_ptr<Counts> n) : n_(std::move(n)) {}
  base::Error Init() override { return {}; }
  base::Result<std::string> Recognize(const base::Context& ctx, const engine::Image&) override {
    ++n_->started;
    if (!ctx.WaitFor(std::chrono::seconds(30))) return std::string("never stopped");
    ++n_->stopped;
    return base::Fail(base::Wrap(ctx.Err(), "recognise text"));
  }

 private:
  std::shared_ptr<Counts> n_;
};

// At the request's limit, and at the caller's cancel, the recognition stops: the worker is free
// for the next call at once, not when the recogniser would have finished.
TEST(OcrEngine, ARequestItsCallerGaveUpOnStopsOnTheWorker) {
  auto n = std::make_shared<Counts>();
  const engine::Image img = RenderText("x", 20, 20);
  OcrEngine ocr([n] { return std::make_unique<UntilStopped>(n); }, std::chrono::seconds(5), std::chrono::seconds(1));
  auto first = ocr.ExtractText(base::Context::Background(), img);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "ocr wait: context deadline exceeded");

  auto caller = base::WithCancel(base::Context::Background());
  auto second = std::async(std::launch::async, [&] { return ocr.ExtractText(caller.ctx, img); });
  while (n->started.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  caller.cancel();
  auto cancelled = second.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Message(), "ocr wait: context canceled");
  EXPECT_TRUE(base::Is(cancelled.error(), base::ContextCanceled()));

  // The third is taken, so the worker holds neither of the first two.
  EXPECT_EQ(ocr.ExtractText(base::Context::Background(), img).error().Message(), "ocr wait: context deadline exceeded");
  EXPECT_EQ(n->started.load(), 3);
  while (n->stopped.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A recogniser the test holds: each request waits until released.
class GateRecognizer final : public TextRecognizer {
 public:
  explicit GateRecognizer(std::shared_future<void> gate, std::chrono::milliseconds init_delay = {})
      : gate_(std::move(gate)), init_delay_(init_delay) {}
  base::Error Init() override {
    std::this_thread::sleep_for(init_delay_);
    return {};
  }
  base::Result<std::string> Recognize(const base::Context&, const engine::Image&) override {
    gate_.wait();
    return std::string("ok");
  }

 private:
  std::shared_future<void> gate_;
  std::chrono::milliseconds init_delay_;
};

TEST(OcrEngine, BusyWorkerRefusesTheNextRequest) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  OcrEngine ocr([gate] { return std::make_unique<GateRecognizer>(gate); }, std::chrono::seconds(5),
                std::chrono::milliseconds(300));
  const engine::Image img = RenderText("x", 20, 20);
  auto busy = std::async(std::launch::async, [&] { return ocr.ExtractText(base::Context::Background(), img); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the first request is taken
  auto second = ocr.ExtractText(base::Context::Background(), img);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "ocr send: context deadline exceeded");
  auto first = busy.get();  // its own deadline passes while the worker holds it
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "ocr wait: context deadline exceeded");
  release.set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ocr.ExtractText(base::Context::Background(), img));
}

TEST(OcrEngine, AnImageTooLargeForItsTimeNeverReachesTheWorker) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  int made = 0;
  OcrEngine ocr([gate, &made] {
    ++made;
    return std::make_unique<GateRecognizer>(gate);
  });
  engine::Image huge;
  huge.Width = 16384;
  huge.Height = 4096;  // the pixels need not exist: the size alone is refused
  EXPECT_EQ(ocr.ExtractText(base::Context::Background(), huge).error().Message(), "recognise text: image of 16384x4096 is too large");
  EXPECT_EQ(made, 0);
  release.set_value();
}

TEST(OcrEngine, SlowStartFailsTheFirstCallOnly) {
  std::promise<void> release;
  release.set_value();
  OcrEngine ocr([f = release.get_future().share()] {
    return std::make_unique<GateRecognizer>(f, std::chrono::milliseconds(400));
  }, std::chrono::milliseconds(100), std::chrono::seconds(5));
  const engine::Image img = RenderText("x", 20, 20);
  EXPECT_EQ(ocr.ExtractText(base::Context::Background(), img).error().Message(), "ocr init: context deadline exceeded");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(ocr.ExtractText(base::Context::Background(), img));
}

}  // namespace
}  // namespace ombrel::vision
