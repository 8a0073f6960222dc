// Executable icons: transparency recovered from the two drawings, the PNG size cap, and icons
// read from a Windows executable's resources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/gamesetup/executable_icon.h"
#include "base/text/encoding.h"
#include "platform/desktop/pe_icon.h"
#include "platform/desktop/png_codec.h"
#include "testing/pe_builder.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<uint8_t> Solid(uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> px(64 * 64 * 4);
  for (size_t i = 0; i < 64 * 64; ++i) {
    px[i * 4] = b;
    px[i * 4 + 1] = g;
    px[i * 4 + 2] = r;
    px[i * 4 + 3] = 255;
  }
  return px;
}

TEST(ExecutableIconTest, RecoversAlphaFromTheTwoDrawings) {
  auto half = executableIconImage(Solid(128, 128, 128), Solid(255, 255, 255));
  EXPECT_TRUE(half.visible);
  EXPECT_EQ(std::vector<uint8_t>(half.image.pixels.begin(), half.image.pixels.begin() + 4),
            (std::vector<uint8_t>{255, 255, 255, 128}));
  auto red = executableIconImage(Solid(0, 0, 255), Solid(0, 0, 255));
  EXPECT_EQ(std::vector<uint8_t>(red.image.pixels.begin(), red.image.pixels.begin() + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_FALSE(executableIconImage(Solid(0, 0, 0), Solid(255, 255, 255)).visible);
}

TEST(ExecutableIconTest, PngsLargerThanTheCapAreRefused) {
  platform::RgbaImage noise{300, 300, std::vector<uint8_t>(300 * 300 * 4)};
  uint32_t x = 12345;
  for (auto& b : noise.pixels) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  auto url = executableIconDataURL(noise);
  ASSERT_FALSE(url);
  EXPECT_THAT(url.error().Message(), StartsWith("encoded executable icon is too large: "));
}

TEST(ExecutableIconTest, ReadsTheIconOfAWindowsExecutable) {
  // A 32 × 32 icon, its left half opaque blue, its right half transparent.
  std::vector<uint8_t> rgba(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 16; ++x) {
      rgba[(y * 32 + x) * 4 + 2] = 255;
      rgba[(y * 32 + x) * 4 + 3] = 255;
    }
  }
  testing::TempDir dir;
  testing::WriteFile(dir / "game.exe", testing::PeWithIcon(testing::DibIcon(32, 32, rgba), 32));
  auto url = extractExecutableIcon((dir / "game.exe").string());
  ASSERT_TRUE(url) << url.error().Message();
  ASSERT_THAT(*url, StartsWith("data:image/png;base64,"));
  auto png = base::Base64Decode(url->substr(22));
  ASSERT_TRUE(png);
  auto image = platform::DecodePng(*png);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 64);
  EXPECT_EQ(image->pixels[2], 255);       // left: blue
  EXPECT_EQ(image->pixels[3], 255);       // opaque
  EXPECT_EQ(image->pixels[63 * 4 + 3], 0);  // right: transparent

  // The same icon as a PNG image.
  auto inner = platform::EncodePng({32, 32, rgba});
  ASSERT_TRUE(inner);
  testing::WriteFile(dir / "png.exe", testing::PeWithIcon(*inner, 32));
  EXPECT_TRUE(extractExecutableIcon((dir / "png.exe").string()));
}

TEST(ExecutableIconTest, ClearErrors) {
  EXPECT_EQ(extractExecutableIcon("").error().Message(), "executable icon path is empty");
  EXPECT_FALSE(extractExecutableIcon("/nonexistent/game.exe"));
  testing::TempDir dir;
  std::vector<uint8_t> clear(16 * 16 * 4, 0);
  testing::WriteFile(dir / "clear.exe",
                     testing::PeWithIcon(testing::DibIcon(16, 16, clear, true), 16));
  auto none = extractExecutableIcon((dir / "clear.exe").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "executable icon contains no visible pixels");
  std::string truncated = testing::PeWithIcon(testing::DibIcon(16, 16, clear), 16);
  truncated.resize(truncated.size() - 300);
  testing::WriteFile(dir / "cut.exe", truncated);
  auto cut = extractExecutableIcon((dir / "cut.exe").string());
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().Message(), HasSubstr("read executable icon"));
  // A bitmap header that ends before its colour count is truncated, not read past its end.
  testing::WriteFile(dir / "short.exe",
                     testing::PeWithIcon(testing::DibIcon(16, 16, clear).substr(0, 20), 16));
  auto short_header = extractExecutableIcon((dir / "short.exe").string());
  ASSERT_FALSE(short_header);
  EXPECT_THAT(short_header.error().Message(), HasSubstr("truncated icon bitmap"));
}

}  // namespace
}  // namespace ombrel::app
