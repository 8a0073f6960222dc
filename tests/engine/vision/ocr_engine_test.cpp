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
  auto text = ocr->ExtractText(RenderText("LOW FUEL"));
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_NE(text->Text.find("LOW FUEL"), std::string::npos) << text->Text;
  auto num = ocr->ExtractNumber(RenderText("HP 1,234"));
  ASSERT_TRUE(num) << num.error().Message();
  EXPECT_DOUBLE_EQ(*num, 1234);
  auto blank = ocr->ExtractText(RenderText(""));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->Text, "");
  EXPECT_EQ(ocr->ExtractNumber(RenderText("")).error().Message(), "no text to parse");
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
      EXPECT_FALSE(ocr->ExtractText(engine::Image{}));  // failing requests too
    } else {
      EXPECT_TRUE(ocr->ExtractText(good));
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
  auto first = ocr.ExtractText(RenderText("x"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "ocr init: language data for \"qqq\" is not installed");
  EXPECT_EQ(ocr.ExtractText(RenderText("x")).error().Message(), first.error().Message());
  EXPECT_EQ(made, 1);  // one worker, started once
  EXPECT_EQ(TesseractLanguageFor("en-US"), "eng");
  EXPECT_EQ(TesseractLanguageFor("de_DE"), "deu");
  EXPECT_EQ(TesseractLanguageFor("zh-TW"), "chi_tra");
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
  base::Result<std::string> Recognize(const engine::Image&, std::chrono::steady_clock::time_point) override {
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
  auto busy = std::async(std::launch::async, [&] { return ocr.ExtractText(img); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the first request is taken
  auto second = ocr.ExtractText(img);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "ocr send: context deadline exceeded");
  auto first = busy.get();  // its own deadline passes while the worker holds it
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "ocr wait: context deadline exceeded");
  release.set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ocr.ExtractText(img));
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
  EXPECT_EQ(ocr.ExtractText(huge).error().Message(), "recognise text: image of 16384x4096 is too large");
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
  EXPECT_EQ(ocr.ExtractText(img).error().Message(), "ocr init: context deadline exceeded");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(ocr.ExtractText(img));
}

}  // namespace
}  // namespace ombrel::vision
