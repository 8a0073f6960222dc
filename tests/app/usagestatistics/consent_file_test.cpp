#include "app/usagestatistics/consent_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using ombrel::testing::ReadFile;
using ombrel::testing::TempDir;
using ombrel::testing::WriteFile;

std::string Key(char c) { return std::string(64, c); }

class UsageConsentFileTest : public ::testing::Test {
 protected:
  fs::path File() { return dir / std::string(kUsageStatisticsConsentFile); }
  fs::path Marker() { return usageStatisticsMarkerPath(File()); }
  TempDir dir;
};

TEST_F(UsageConsentFileTest, NoFileGivesTheDefaultsOrTheOlderChoices) {
  auto load = readUsageStatisticsLocal(File(), "");
  EXPECT_FALSE(load.err);
  EXPECT_EQ(load.content, usageStatisticsLocal{});
  EXPECT_FALSE(fs::exists(File()));

  WriteFile(dir / "setup-diagnostics-consent.json",
            "{\"withdrawn\":{\"" + Key('a') + "\":true},\"block_all\":true}");
  load = readUsageStatisticsLocal(File(), "objected");
  EXPECT_FALSE(load.err);
  EXPECT_EQ(load.content.Guest, "declined");
  EXPECT_EQ(load.content.Stopped, (std::map<std::string, bool>{{Key('a'), true}}));
  EXPECT_TRUE(load.content.BlockAll);
}

TEST_F(UsageConsentFileTest, StoredCopiesAreChecked) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"version":1,"guest":"accepted","guest_epoch":2147483647,"stopped":{}})", true},
      {R"({"version":1,"guest":"unset","guest_epoch":2147483648,"stopped":{}})", false},
      {R"({"version":1,"guest":"unset","guest_epoch":-1,"stopped":{}})", false},
      {R"({"version":1,"guest":"unset","guest_epoch":0})", false},
      {R"({"version":1,"guest":"unset","guest_epoch":0,"stopped":null})", false},
      {R"({"version":2,"guest":"unset","guest_epoch":0,"stopped":{}})", false},
      {R"({"version":1,"guest":"maybe","guest_epoch":0,"stopped":{}})", false},
      {"{\"version\":1,\"guest\":\"unset\",\"stopped\":{},\"pad\":\"" + std::string(65536, ' ') + "\"}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseUsageStatisticsLocal(c.text).has_value(), c.ok) << c.text.substr(0, 80);
  }
  // Exactly 65536 bytes are read.
  std::string exact = R"({"version":1,"guest":"unset","guest_epoch":0,"stopped":{}})";
  exact.append(65536 - exact.size(), ' ');
  WriteFile(File(), exact);
  EXPECT_FALSE(readUsageStatisticsLocal(File(), "").err);
  WriteFile(File(), exact + " ");
  EXPECT_EQ(readUsageStatisticsLocal(File(), "").err.Message(), kLocalChoiceUnavailable);
}

TEST_F(UsageConsentFileTest, TheMarkerMergesIntoTheFile) {
  usageStatisticsLocal file;
  file.Guest = "accepted";
  file.GuestEpoch = 3;
  file.Stopped[Key('a')] = true;
  WriteFile(File(), encodeUsageStatisticsLocal(file));
  usageStatisticsLocal marker;
  marker.Guest = "accepted";
  marker.GuestEpoch = 5;
  marker.Stopped[Key('b')] = true;
  WriteFile(Marker(), encodeUsageStatisticsLocal(marker));
  auto load = readUsageStatisticsLocal(File(), "");
  ASSERT_FALSE(load.err) << load.err.Message();
  EXPECT_EQ(load.content.Guest, "accepted");  // only "declined" in the marker wins
  EXPECT_EQ(load.content.GuestEpoch, 5);
  EXPECT_EQ(load.content.Stopped.size(), 2u);

  marker.Guest = "declined";
  for (int i = 0; i < 255; ++i) marker.Stopped[fmt::format("{:064x}", i + 1000)] = true;
  WriteFile(Marker(), encodeUsageStatisticsLocal(marker));
  load = readUsageStatisticsLocal(File(), "");
  EXPECT_EQ(load.content.Guest, "declined");
  EXPECT_EQ(load.err.Message(), "Local usage statistics stop capacity exceeded; sharing remains off.");
}

// A damaged file must not cost the stops recorded beside it, nor those recorded while it is
// unreadable: the marker is read first and a save never removes it while the file is damaged.
TEST_F(UsageConsentFileTest, ADamagedFileKeepsEveryStop) {
  WriteFile(File(), "{ not json");
  usageStatisticsLocal marker;
  marker.Stopped[Key('b')] = true;
  WriteFile(Marker(), encodeUsageStatisticsLocal(marker));

  auto load = readUsageStatisticsLocal(File(), "");
  EXPECT_EQ(load.err.Message(), kLocalChoiceUnavailable);
  EXPECT_TRUE(load.fileUnreadable);
  EXPECT_EQ(load.content.Stopped.count(Key('b')), 1u);

  load.content.Stopped[Key('c')] = true;  // a stop recorded during the run
  ASSERT_FALSE(saveUsageStatisticsLocal(File(), load.content, load.fileUnreadable, false, nullptr));
  EXPECT_EQ(ReadFile(File()), "{ not json");
  ASSERT_TRUE(fs::exists(Marker()));
  auto again = readUsageStatisticsLocal(File(), "");
  EXPECT_EQ(again.err.Message(), kLocalChoiceUnavailable);
  EXPECT_EQ(again.content.Stopped, (std::map<std::string, bool>{{Key('b'), true}, {Key('c'), true}}));

  // A readable file's save takes the marker's place.
  ASSERT_FALSE(saveUsageStatisticsLocal(File(), again.content, false, false, nullptr));
  EXPECT_FALSE(fs::exists(Marker()));
  EXPECT_FALSE(readUsageStatisticsLocal(File(), "").err);
}

// A damaged marker may hold another owner's stop: no save removes or overwrites it, so the
// next load still fails and sharing stays off.
TEST_F(UsageConsentFileTest, ADamagedMarkerIsNeverRemovedNorOverwritten) {
  for (const bool fileDamaged : {false, true}) {
    SCOPED_TRACE(fileDamaged ? "file damaged too" : "file readable");
    const std::string file = fileDamaged ? "{ not json" : encodeUsageStatisticsLocal(usageStatisticsLocal{});
    WriteFile(File(), file);
    WriteFile(Marker(), "{\"version\":1,\"stopped\":{\"" + Key('b'));

    auto load = readUsageStatisticsLocal(File(), "");
    EXPECT_TRUE(load.err);
    EXPECT_TRUE(load.markerUnreadable);
    load.content.Stopped[Key('c')] = true;  // a stop recorded during the run
    const base::Error saved =
        saveUsageStatisticsLocal(File(), load.content, load.fileUnreadable, load.markerUnreadable, nullptr);
    EXPECT_EQ(static_cast<bool>(saved), fileDamaged);
    EXPECT_EQ(ReadFile(Marker()), "{\"version\":1,\"stopped\":{\"" + Key('b'));
    if (!fileDamaged) {
      EXPECT_EQ(parseUsageStatisticsLocal(ReadFile(File()))->Stopped.count(Key('c')), 1u);
    } else {
      EXPECT_EQ(ReadFile(File()), file);
    }
    EXPECT_EQ(readUsageStatisticsLocal(File(), "").err.Message(),
              fileDamaged ? std::string(kLocalChoiceUnavailable)
                          : "Local usage statistics safety stop is unavailable; sharing remains off.");
  }
}

TEST_F(UsageConsentFileTest, StopKeysHashTheAPIAndTheOwner) {
  const std::string guest = usageStatisticsStopKey("https://api.example", "guest");
  EXPECT_EQ(guest.size(), 64u);
  EXPECT_NE(guest, usageStatisticsStopKey("https://api.example", "user-1"));
  EXPECT_NE(guest, usageStatisticsStopKey("https://api.example/", "guest"));
  EXPECT_EQ(guest, usageStatisticsStopKey("https://api.example", "guest"));
}

}  // namespace
}  // namespace ombrel::app
