#include "app/gamediscovery/launcher_labels.h"

#include <gtest/gtest.h>

#include <random>

#include "app/gamediscovery/launcher_files.h"
#include "base/concurrency/context.h"
#include "base/text/regex.h"

namespace ombrel::app {
namespace {

// The labelled-value pattern as launchers' files were first read with: fine on short text,
// minutes on long runs of spaces. The one-pass reader must find what it finds.
const base::Regex& labelledPattern() {
  static const base::Regex re(
      R"re((?:libraryfolder|library\s+folder|install(?:ation)?\s+(?:folder|path|location|directory))\s*["':= -]+\s*"([^"\r\n]+)")re",
      true);
  return re;
}

std::vector<std::string> byPattern(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& m : labelledPattern().FindAll(text)) out.push_back(m[1]);
  return out;
}

std::vector<std::string> byReader(std::string_view text) {
  return labelledLauncherValues(text, base::Context::Background());
}

TEST(LauncherLabelsTest, ReadsWhatThePatternMatches) {
  const std::vector<std::string> cases = {
      R"({"libraryFolder": "D:\\Games\\RSI"})",
      "Library   Folder = 'x' \"E:\\SC\"",
      "INSTALLATION\tDIRECTORY:\"C:\\a\"",
      "install path \" \"two\"",        // the last quote that opens a value wins
      "install path\t\"x\"",            // a tab alone is no separator
      "install path \t \"x\"",
      "install path :\t:\"x\"",          // a tab between separators breaks them
      "installation\npath: \"x\"",
      "install folder: \"a\nb\"",        // no value across lines
      "install folder: \"\"",
      "libraryfolder\"\"libraryfolder\"v\"",
      "installationfolder: \"x\"",
      "install location - \"y\" library folder=\"z\"",
  };
  for (const std::string& c : cases) EXPECT_EQ(byReader(c), byPattern(c)) << c;

  // Random text over the letters that matter, short enough for the pattern to stay quick.
  const std::vector<std::string> pieces = {"libraryfolder", "library", "folder", "install", "ation", "path",
                                           "location", "directory", " ", "  ", "\t", "\n", "\r", "\"", "'",
                                           ":", "=", "-", "x", "D:\\g", "\v"};
  std::mt19937 rng(132);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const int len = 1 + static_cast<int>(rng() % 14);
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(byReader(text), byPattern(text)) << testing::PrintToString(text);
  }
}

TEST(LauncherLabelsTest, DrivePathsAsThePatternFindsThem) {
  static const base::Regex drive(R"re([a-z]:[\\/]+[^"\r\n,}]+)re", true);
  const std::vector<std::string> pieces = {"C", "d", ":", "\\", "/", "x", "\"", ",", "}", "\r", " ", "1"};
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    const int len = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < len; ++i) line += pieces[rng() % pieces.size()];
    std::vector<std::string> want;
    for (const auto& m : drive.FindAll(line)) want.push_back(m[0]);
    ASSERT_EQ(launcherDrivePaths(line), want) << testing::PrintToString(line);
  }
}

// The shape of a launcher settings file that took minutes: a label followed by a long run of
// spaces that opens no value, inside otherwise ordinary JSON.
std::string slowSettingsShape(size_t spaces) {
  return R"({"libraryFolder": "D:\\Games\\RSI", "notes": "install path)" + std::string(spaces, ' ') +
         R"(-"})";
}

TEST(LauncherLabelsTest, LongSeparatorRunsAndCancellation) {
  const std::string big = slowSettingsShape(4 * 1024 * 1024 - 100);
  EXPECT_EQ(byReader(big), (std::vector<std::string>{"D:\\\\Games\\\\RSI"}));
  EXPECT_EQ(parseRSILauncherLibraryPaths(big), (std::vector<std::string>{"D:\\Games\\RSI"}));
  EXPECT_EQ(byReader(slowSettingsShape(200)), byPattern(slowSettingsShape(200)));
  // In a launcher log, a value named after such a run is found too (the pattern gave up at the
  // run, and with it on every value after it).
  const std::string log = "[info] install path" + std::string(4 * 1024 * 1024 - 100, ' ') +
                          "-\n[info] Library folder: \"E:\\Games\\RSI\"\n";
  EXPECT_EQ(parseRSILauncherLibraryPaths(log), (std::vector<std::string>{"E:\\Games\\RSI"}));

  // A done context ends the reading: what was found before it stays.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "library folder: \"F:\\Games" + std::to_string(i) + "\"\n";
  const base::CancelableContext c = base::WithCancel(base::Context::Background());
  c.cancel();
  const std::vector<std::string> cut = labelledLauncherValues(many, c.ctx);
  EXPECT_LT(cut.size(), 20000u);
  EXPECT_FALSE(cut.empty());
  EXPECT_EQ(byReader(many).size(), 20000u);
}

}  // namespace
}  // namespace ombrel::app
