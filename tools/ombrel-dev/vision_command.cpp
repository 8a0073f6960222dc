// ombrel-dev vision: the vision engine's parts from the shell.
//   vision capture screen|window ID|region X,Y,W,H --out F.png
//     prints {"target":...,"x":..,"y":..,"width":..,"height":..,"out":...}: the image's bounds
//     in desktop coordinates (a window's from (0, 0); a window that cannot be read is taken
//     from the screen, with its rectangle's bounds).
//   vision ocr F.png [--lang en-US]       prints {"text":...,"number":N or null}
//   vision ask F.png QUESTION --api URL [--token T] [--user ID]
//     sends the image and question to the gateway's "/vision" as focus capture does and prints
//     {"content":...,"confidence":...}.
//   vision watch W.json [--seconds N] [--key K]   runs one watcher (vision_watch_command.cpp)
#include <array>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/http/http_client.h"
#include "base/files/read_file.h"
#include "engine/vision/ocr_engine.h"
#include "engine/vision/png.h"
#include "engine/vision/preprocess.h"
#include "engine/vision/vision_gateway_client.h"
#include "ombrel-dev/fixed_token.h"
#include "engine/vision/screen_capture.h"
#include "engine/vision/window_capture.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

bool ParseInt(std::string_view s, int64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "X,Y,W,H"
std::optional<engine::Rect> ParseRect(std::string_view s) {
  int64_t v[4];
  for (int i = 0; i < 4; ++i) {
    size_t comma = i < 3 ? s.find(',') : s.size();
    if (comma == std::string_view::npos || !ParseInt(s.substr(0, comma), v[i])) return std::nullopt;
    s = i < 3 ? s.substr(comma + 1) : std::string_view();
  }
  return engine::Rect{v[0], v[1], v[2], v[3]};
}

base::Error WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return base::Error::Format("write {}: failed", path);
  return {};
}

base::Result<vision::Image> Capture(const std::vector<std::string_view>& words) {
  const std::string_view what = words[0];
  if (what == "screen") {
    auto provider = TRY(vision::NewX11ScreenCaptureProvider());
    return provider->CaptureFullScreenImage();
  }
  if (what == "region") {
    auto r = ParseRect(words[1]);
    if (!r) return base::Failf("region must be X,Y,W,H");
    auto provider = TRY(vision::NewX11ScreenCaptureProvider());
    return provider->CaptureRegionImage(*r);
  }
  int64_t id = 0;
  if (!ParseInt(words[1], id) || id < 0) return base::Failf("window ID must be a decimal number");
  std::shared_ptr<platform::capture::WindowCaptureBackend> backend = TRY(platform::capture::OpenX11WindowCapture());
  vision::WindowCapturer capturer(backend);
  auto img = capturer.CaptureWindowHWND(static_cast<uint64_t>(id));
  if (img) return img;
  // As the program's own callers do: a window that cannot be read gives way to its rectangle
  // of the screen, under the same rule (never for a window that is not shown).
  auto geo = backend->Geometry(static_cast<uint64_t>(id));
  if (!geo || geo->width <= 0 || geo->height <= 0) return img;
  auto provider = TRY(vision::NewX11ScreenCaptureProvider());
  auto shot = vision::ScreenInPlaceOfWindow(img.error(), provider.get(), {geo->x, geo->y, geo->width, geo->height},
                                           nullptr, [&] { return capturer.CheckShown(static_cast<uint64_t>(id)); });
  if (!shot && shot.error() != img.error()) return base::Fail(base::Join(img.error(), shot.error()));
  return shot;
}

int RunVisionCapture(const Command& self, Args args) {
  auto split = SplitFlagsAndWords(args);
  static constexpr std::array<std::string_view, 1> kFlags{"out"};
  auto flags = ParseFlags(split.flags, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  auto out = flags->Get("out");
  const auto& words = split.words;
  const bool shape_ok = !words.empty() && ((words[0] == "screen" && words.size() == 1) ||
                                           ((words[0] == "window" || words[0] == "region") && words.size() == 2));
  if (!out || !shape_ok) return ReportUsage(self, "capture screen|window ID|region X,Y,W,H --out F.png");
  auto img = Capture(words);
  if (!img) return ReportError(self, img.error());
  auto png = vision::EncodePNG(*img);
  if (!png) return ReportError(self, png.error());
  if (auto err = WriteFile(*out, *png)) return ReportError(self, err);
  PrintJsonLine({{"target", std::string(words[0])},
                 {"x", img->X},
                 {"y", img->Y},
                 {"width", img->Width},
                 {"height", img->Height},
                 {"out", *out}});
  return kExitOk;
}

base::Result<vision::Image> ReadPNG(std::string_view path) {
  auto bytes = TRY(base::ReadUserFile(std::string(path), kMaxDevInputBytes));
  return vision::DecodePNG(bytes);
}

int RunVisionOCR(const Command& self, Args args) {
  auto split = SplitFlagsAndWords(args);
  static constexpr std::array<std::string_view, 1> kFlags{"lang"};
  auto flags = ParseFlags(split.flags, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (split.words.size() != 1) return ReportUsage(self, "ocr F.png [--lang en-US]");
  auto img = ReadPNG(split.words[0]);
  if (!img) return ReportError(self, img.error());
  auto ocr = vision::OcrEngine::ForLocale(flags->Get("lang").value_or("en-US"));
  auto text = ocr->ExtractText(base::Context::Background(), vision::ToEngine(*img));
  if (!text) return ReportError(self, text.error());
  auto number = vision::parseFirstFloat(text->Text);
  nlohmann::ordered_json line{{"text", vision::CollapseWhiteSpace(text->Text)}};
  line["number"] = number ? nlohmann::ordered_json(*number) : nlohmann::ordered_json();
  PrintJsonLine(line);
  return kExitOk;
}

class DevUser final : public FixedToken, public vision::UserIDSource {
 public:
  DevUser(std::string token, std::string user) : FixedToken(std::move(token)), user_(std::move(user)) {}
  std::string GetUserID() override { return user_; }

 private:
  std::string user_;
};

int RunVisionAsk(const Command& self, Args args) {
  auto split = SplitFlagsAndWords(args);
  static constexpr std::array<std::string_view, 3> kFlags{"api", "token", "user"};
  auto flags = ParseFlags(split.flags, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  auto api = flags->Get("api");
  if (split.words.size() != 2 || !api) return ReportUsage(self, "ask F.png QUESTION --api URL [--token T] [--user ID]");
  auto img = ReadPNG(split.words[0]);
  if (!img) return ReportError(self, img.error());
  auto b64 = vision::EncodePNGBase64(*img);
  if (!b64) return ReportError(self, b64.error());
  auto tokens = std::make_shared<DevUser>(flags->Get("token").value_or(""), flags->Get("user").value_or(""));
  vision::VisionGatewayHTTPClient client(*api, tokens, nullptr, nullptr, std::make_shared<base::HttpClient>());
  auto answer = client.AnalyzeRegion(base::Context::Background(), std::string(split.words[1]), *b64);
  if (!answer) return ReportError(self, answer.error());
  nlohmann::ordered_json line{{"content", answer->Content}, {"confidence", answer->Confidence}};
  PrintJsonLine(line);
  return kExitOk;
}

}  // namespace

int RunVisionWatch(const Command& self, Args args);  // vision_watch_command.cpp

namespace {

struct VisionSubcommand {
  std::string_view name;
  int (*run)(const Command& self, Args args);
};
constexpr VisionSubcommand kSubcommands[] = {
    {"capture", RunVisionCapture},
    {"ocr", RunVisionOCR},
    {"ask", RunVisionAsk},
    {"watch", RunVisionWatch},
};

int RunVision(const Command& self, Args args) {
  if (args.empty()) return ReportUsage(self, "a subcommand is required");
  for (const VisionSubcommand& s : kSubcommands) {
    if (args[0] == s.name) return s.run(self, args.subspan(1));
  }
  return ReportUsage(self, "unknown subcommand");
}

const CommandRegistration kRegistration{Command{
    "vision",
    "capture screen|window ID|region X,Y,W,H --out F.png | ocr F.png [--lang L] | ask F.png QUESTION --api URL [--token T] [--user ID] | watch W.json [--seconds N] [--key K]",
    "capture the screen, a window or a region; read an image's text; ask the gateway about an image", RunVision}};

}  // namespace
}  // namespace ombrel::dev
