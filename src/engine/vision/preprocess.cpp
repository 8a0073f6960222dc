#include "engine/vision/preprocess.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "engine/vision/image_ops.h"
#include "engine/vision/resize.h"

namespace ombrel::vision {

std::pair<int64_t, int64_t> CalculateOptimalResolution(int64_t w, int64_t h, int64_t tw, int64_t th) {
  if (w < 1 || h < 1) return {0, 0};
  if ((tw <= 0 || tw >= w) && (th <= 0 || th >= h)) return {w, h};
  const double aspect = static_cast<double>(w) / static_cast<double>(h);
  int64_t nw = w, nh = h;
  if (tw > 0 && tw < w) {
    nw = tw;
    nh = RoundHalfAway(static_cast<double>(tw) / aspect);
  }
  if (th > 0 && th < nh) {
    nw = RoundHalfAway(aspect * static_cast<double>(th));
    nh = th;
  }
  return {std::max<int64_t>(1, nw), std::max<int64_t>(1, nh)};
}

Image ToGrayscale(const Image& img) {
  Image out;
  out.Width = img.Width;
  out.Height = img.Height;
  out.Pixels.resize(img.Pixels.size());
  for (size_t i = 0; i + 3 < img.Pixels.size(); i += 4) {
    const double a = img.Pixels[i + 3] / 255.0;
    // The grey raster has no alpha: the value is that of the pixel over black.
    const double y = (0.299 * img.Pixels[i] + 0.587 * img.Pixels[i + 1] + 0.114 * img.Pixels[i + 2]) * a;
    const auto g = static_cast<uint8_t>(std::clamp<int64_t>(static_cast<int64_t>(std::floor(y + 0.5)), 0, 255));
    out.Pixels[i] = out.Pixels[i + 1] = out.Pixels[i + 2] = g;
    out.Pixels[i + 3] = 255;
  }
  return out;
}

Image AdjustContrast(const Image& img, double boost) {
  if (boost <= 0) return img;
  const double p = std::clamp(50.0 * boost, -100.0, 100.0);
  const double v = (100.0 + p) / 100.0;
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    double out;
    if (v >= 2.0) {
      out = i >= 128 ? 255 : 0;
    } else {
      const double f = v <= 1.0 ? v : 1.0 / (2.0 - v);
      out = static_cast<double>(RoundHalfAway((0.5 + (i / 255.0 - 0.5) * f) * 255.0));
    }
    table[i] = static_cast<uint8_t>(std::clamp(out, 0.0, 255.0));
  }
  Image res;
  res.Width = img.Width;
  res.Height = img.Height;
  res.Pixels = img.Pixels;
  for (size_t i = 0; i + 3 < res.Pixels.size(); i += 4) {
    res.Pixels[i] = table[res.Pixels[i]];
    res.Pixels[i + 1] = table[res.Pixels[i + 1]];
    res.Pixels[i + 2] = table[res.Pixels[i + 2]];
  }
  return res;
}

base::Result<std::optional<Image>> PreprocessImage(const std::optional<Image>& img,
                                                           const PreprocessOptions& opts) {
  if (!img) return std::optional<Image>();
  std::optional<Image> out = img;
  if (opts.TargetWidth > 0 || opts.TargetHeight > 0) {
    auto [w, h] = CalculateOptimalResolution(img->Width, img->Height, opts.TargetWidth, opts.TargetHeight);
    if (w != img->Width || h != img->Height) out = ResizeLanczos3(*img, w, h);
  }
  if (opts.Grayscale) out = ToGrayscale(*out);
  if (opts.ContrastBoost > 0) out = AdjustContrast(*out, opts.ContrastBoost);
  return out;
}

std::string CollapseWhiteSpace(std::string_view text) {
  std::string joined;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
    word.clear();
  };
  for (base::CodePoint c : base::CodePoints(text)) {
    if (base::IsSpace(c.cp)) {
      flush();
    } else {
      word.append(text.substr(c.offset, c.width));
    }
  }
  flush();
  return joined;
}

std::string normaliseWatcherOCR(std::string_view text) { return base::ToLowerSimple(CollapseWhiteSpace(text)); }

base::Result<double> parseFirstFloat(std::string_view text) {
  if (text.empty()) return base::Failf("no text to parse");
  auto is_num = [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ','; };
  size_t start = 0;
  while (start < text.size() && !is_num(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && is_num(text[end])) ++end;
  std::string_view token = text.substr(start, end - start);
  if (std::none_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return base::Failf("no number found in OCR text: {}", base::Quote(text));
  }
  std::string plain;
  for (char c : token) {
    if (c != ',') plain += c;
  }
  // An optional sign, digits with at most one point, nothing else.
  size_t i = 0;
  if (i < plain.size() && (plain[i] == '+' || plain[i] == '-')) ++i;
  int points = 0, digits = 0;
  bool ok = i < plain.size();
  for (; i < plain.size(); ++i) {
    if (plain[i] == '.') {
      ++points;
    } else if (plain[i] >= '0' && plain[i] <= '9') {
      ++digits;
    } else {
      ok = false;
    }
  }
  if (!ok || points > 1 || digits == 0) {
    return base::Failf("parse float {}: invalid syntax", base::Quote(plain));
  }
  errno = 0;
  char* endp = nullptr;
  double v = std::strtod(plain.c_str(), &endp);
  if (errno == ERANGE && std::isinf(v)) {
    return base::Failf("parse float {}: value out of range", base::Quote(plain));
  }
  return v;
}

}  // namespace ombrel::vision
