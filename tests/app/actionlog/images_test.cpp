#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "action_log_fixture.h"
#include "app/actionlog/images.h"
#include "base/text/encoding.h"

namespace ombrel::app::testing_actionlog {
namespace {

namespace fs = std::filesystem;
using ombrel::testing::WriteFile;

// Smooth gradients with some texture: compresses like a screenshot, not like noise.
std::shared_ptr<const engine::Image> Capture(int64_t w, int64_t h) {
  auto img = std::make_shared<engine::Image>();
  img->Width = w;
  img->Height = h;
  img->Pixels.resize(static_cast<size_t>(w * h * 4));
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      uint8_t* p = &img->Pixels[static_cast<size_t>((y * w + x) * 4)];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>(((x / 16) + (y / 16)) % 2 ? 200 : 40);
      p[3] = 255;
    }
  }
  return img;
}

std::shared_ptr<const engine::Image> Noise(int64_t w, int64_t h) {
  auto img = std::make_shared<engine::Image>();
  img->Width = w;
  img->Height = h;
  img->Pixels.resize(static_cast<size_t>(w * h * 4));
  std::mt19937 rng(7);
  for (auto& b : img->Pixels) b = static_cast<uint8_t>(rng());
  return img;
}

// The JPEG's own frame header, read back from the stored bytes.
std::pair<int, int> JPEGSize(const std::string& bytes) {
  for (size_t i = 2; i + 9 < bytes.size();) {
    const auto u8 = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    if (u8(i) != 0xFF) return {0, 0};
    const uint8_t marker = u8(i + 1);
    const size_t len = (u8(i + 2) << 8) | u8(i + 3);
    if (marker == 0xC0) return {(u8(i + 7) << 8) | u8(i + 8), (u8(i + 5) << 8) | u8(i + 6)};
    i += 2 + len;
  }
  return {0, 0};
}

std::string DecodedImage(const std::string& dataURL) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(dataURL.starts_with(prefix));
  return base::Base64Decode(dataURL.substr(prefix.size())).value_or("");
}

TEST_F(ActionLogTest, ALargeCaptureIsStoredFittedAndReadBackAsADataURL) {
  auto log = NewService();
  engine::ActionLogEntry e = Visual("v1", "vision", "user:alice");
  log->appendVisual({{"Focus context", Capture(3840, 2160)}, {"Small", Capture(640, 360)}, {"Third", Capture(64, 64)}}, e);
  const auto entries = log->GetActionLog();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].Visual);
  EXPECT_EQ(entries[0].Visual->Status, "completed");
  EXPECT_EQ(entries[0].Source, "vision");
  const auto& atts = entries[0].Visual->Attachments;
  ASSERT_EQ(atts.size(), 2u);  // at most two per entry
  EXPECT_EQ(atts[0].Width, 1280);
  EXPECT_EQ(atts[0].Height, 720);
  EXPECT_EQ(atts[1].Width, 640);
  EXPECT_EQ(atts[1].Height, 360);
  EXPECT_EQ(atts[0].Label, "Focus context");

  const fs::path file = actionLogImagePath(log->imageDir(), atts[0].ID);
  EXPECT_LE(fs::file_size(file), kActionLogImageMaxBytes);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto url = log->GetActionLogImage("v1", atts[0].ID);
  ASSERT_TRUE(url) << url.error().Message();
  EXPECT_EQ(JPEGSize(DecodedImage(*url)), std::pair(1280, 720));

  // Every way of asking for what is not there gives the one message.
  std::string upper = atts[0].ID;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  WriteFile(actionLogImagePath(log->imageDir(), upper), "x");
  for (const auto& [entry, id] : std::vector<std::pair<std::string, std::string>>{
           {"v1", atts[0].ID.substr(0, 31)}, {"v1", upper}, {"nope", atts[0].ID}, {"v1", std::string(32, 'a')}}) {
    auto r = log->GetActionLogImage(entry, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().Message(), "action log image is no longer available");
  }
  account->SignIn("bob");  // another owner's entry
  EXPECT_FALSE(log->GetActionLogImage("v1", atts[0].ID));
}

TEST_F(ActionLogTest, VisualEntriesNeedTheCurrentOwnerAndAStatus) {
  auto log = NewService();
  log->appendVisual({}, Visual("w", "watcher", ""));        // no owner: dropped
  log->appendVisual({}, Visual("w2", "watcher", "user:bob"));  // another owner: dropped
  log->appendVisual({}, Visual("c", "", "user:alice"));       // not visual: ignored
  auto failed = Visual("f", "vision", "user:alice");
  failed.Success = false;
  log->appendVisual({}, failed);
  failed.ID = "g";
  failed.Visual = engine::VisualActionLogDetails{};
  log->appendVisual({}, failed);
  const auto entries = log->GetActionLog();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].Visual->Status, "completed");  // created with the record
  EXPECT_EQ(entries[0].Visual->Status, "failed");
}

TEST_F(ActionLogTest, AnImageThatFailsIsSkippedAndTheNextOneStored) {
  auto log = NewService();
  auto empty = std::make_shared<engine::Image>();
  log->appendVisual({{"Empty", empty}, {"Previous frame", Capture(320, 200)}, {"Current frame", Capture(320, 200)}},
                    Visual("w", "watcher", "user:alice"));
  EXPECT_EQ(log->GetActionLog()[0].Visual->Attachments.size(), 2u);
  EXPECT_EQ(encodeActionLogJPEG(*empty).error().Message(), "empty image");
}

TEST(ActionLogImages, AnImageTooLargeAtEveryQualityIsReducedByQuarters) {
  // Noise compresses worst; a smaller limit stands in for a capture that does not fit.
  const auto noise = Noise(1280, 720);
  auto fitted = encodeActionLogJPEG(*noise, 120000);
  ASSERT_TRUE(fitted) << fitted.error().Message();
  EXPECT_LE(fitted->bytes.size(), 120000u);
  const std::map<int64_t, int64_t> steps = {{960, 540}, {720, 405}, {540, 303}};
  ASSERT_TRUE(steps.contains(fitted->width)) << fitted->width;
  EXPECT_EQ(fitted->height, steps.at(fitted->width));
  EXPECT_EQ(JPEGSize(fitted->bytes), std::pair(static_cast<int>(fitted->width), static_cast<int>(fitted->height)));

  auto never = encodeActionLogJPEG(*noise, 1000);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().Message(), "image exceeds retained size limit");
}

TEST_F(ActionLogTest, PruneKeepsReferencedImagesWithinTheLimit) {
  const fs::path images = dir / "action-log-images";
  fs::create_directories(images / "sub");
  WriteFile(images / "notes.txt", "x");
  WriteFile(images / ".image-123.tmp", "x");
  WriteFile(images / (std::string(32, 'b') + ".jpg"), "unreferenced");
  std::set<std::string> referenced;
  for (int i = 0; i < 7; ++i) {
    const std::string id = std::string(31, 'a') + std::to_string(i);
    referenced.insert(id);
    WriteFile(images / (id + ".jpg"), std::string(10 << 20, 'j'));  // 70 MiB in all
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(10 - i);
    fs::last_write_time(images / (id + ".jpg"), when);
  }
  pruneActionLogImages(images, referenced);
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(images)) left.push_back(item.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected;
  for (int i = 1; i < 7; ++i) expected.push_back(std::string(31, 'a') + std::to_string(i) + ".jpg");
  EXPECT_EQ(left, expected);  // the oldest went, 60 MiB remain
}

TEST_F(ActionLogTest, DroppedAndClearedEntriesTakeTheirImagesAlong) {
  auto log = NewService();
  log->appendVisual({{"Focus context", Capture(64, 64)}}, Visual("v", "vision", "user:alice"));
  const std::string id = log->GetActionLog()[0].Visual->Attachments.at(0).ID;
  for (int i = 0; i < 100; ++i) log->Append(Command("c" + std::to_string(i)));
  log->Flush();
  EXPECT_FALSE(fs::exists(actionLogImagePath(log->imageDir(), id)));

  log->appendVisual({{"Focus context", Capture(64, 64)}}, Visual("v2", "vision", "user:alice"));
  const std::string second = log->GetActionLog()[0].Visual->Attachments.at(0).ID;
  ASSERT_TRUE(fs::exists(actionLogImagePath(log->imageDir(), second)));
  log->ClearActionLog();
  EXPECT_FALSE(fs::exists(actionLogImagePath(log->imageDir(), second)));
}

}  // namespace
}  // namespace ombrel::app::testing_actionlog
