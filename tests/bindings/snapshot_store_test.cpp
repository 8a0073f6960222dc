// The AI-parse snapshot store: path identity, the document, atomic replacement and restore.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/crypto/sha256.h"
#include "bindings/snapshots/snapshot_store.h"
#include "testing/test_support.h"

namespace ombrel::bindings {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(SnapshotStore, PathIdentity) {
  EXPECT_EQ(normaliseSnapshotSourcePath(R"( C:\X\Y.cfg )"), "c:/x/y.cfg");
  EXPECT_EQ(normaliseSnapshotSourcePath("c:/x/./y.cfg"), "c:/x/y.cfg");
  EXPECT_EQ(normaliseSnapshotSourcePath(R"(\\Server\Share\A\..\B.ini)"), "//server/share/b.ini");
  EXPECT_EQ(normaliseSnapshotSourcePath("/home/a//b/../Y.cfg"), "/home/a/Y.cfg");
  EXPECT_EQ(normaliseSnapshotSourcePath(" "), "");
  EXPECT_EQ(normaliseSnapshotSourcePath("rel/Y.cfg"), (fs::current_path() / "rel/Y.cfg").string());

  bindingSnapshotStore store("/root");
  EXPECT_EQ(store.snapshotPath(R"(C:\X\Y.cfg)", "g"), store.snapshotPath("c:/x/./y.cfg", "g"));
  EXPECT_NE(store.snapshotPath("/home/a/Y.cfg", "g"), store.snapshotPath("/home/a/y.cfg", "g"));
  EXPECT_NE(store.snapshotPath("/f", "g"), store.snapshotPath("/f", "h"));
  EXPECT_NE(store.snapshotPath("/f", "g"), store.snapshotPath("/f", "G"));
  EXPECT_EQ(store.snapshotPath("/f", " g "), store.snapshotPath("/f", "g"));
  EXPECT_EQ(store.snapshotPath("/f", "g"),
            fs::path("/root") / (base::Sha256Hex(std::string("/f\0g", 4)) + ".json"));
}

TEST(SnapshotStore, SaveWritesTheNormalisedDocument) {
  TempDir dir;
  bindingSnapshotStore store(dir / "bindings" / "llm-snapshots");
  BindingMap in{{" gear ", {.Key = " f1", .Modifiers = {"lshift", "LSHIFT", " lctrl"}, .Axis = "X",
                            .Category = " ", .SuccessiveCalls = "Avoid"}},
                {"  ", {.Key = "x"}}};
  ASSERT_FALSE(store.Save("/games/Keys.cfg", " g ", in));
  EXPECT_EQ(ReadFile(store.snapshotPath("/games/Keys.cfg", "g")),
            R"({"schemaVersion":1,"sourcePath":"/games/Keys.cfg","gameId":"g","bindings":{"gear":)"
            R"({"type":"keyboard","key":"F1","modifiers":["LCTRL","LSHIFT"],"axis":"x",)"
            R"("activation_mode":"press","category":"uncategorized","successiveCalls":"Avoid"}}})");
  auto load = store.Load("/games/Keys.cfg", "g");
  ASSERT_TRUE(load && load->found);
  EXPECT_EQ(load->bindings.at("gear").Key, "F1");
  EXPECT_FALSE(store.Load("/games/keys.cfg", "g")->found);
  EXPECT_FALSE(store.Load("/games/Keys.cfg", "other")->found);

  // Without a game the key is left out.
  ASSERT_FALSE(store.Save("/games/Other.cfg", "", {}));
  EXPECT_EQ(ReadFile(store.snapshotPath("/games/Other.cfg", "")),
            R"({"schemaVersion":1,"sourcePath":"/games/Other.cfg","bindings":{}})");
}

TEST(SnapshotStore, MatchingAndBrokenDocuments) {
  TempDir dir;
  bindingSnapshotStore store(dir.path());
  const fs::path file = store.snapshotPath("/f", "g");
  WriteFile(file, R"({"schemaVersion":1,"sourcePath":"/f","gameId":"edited","bindings":{}})");
  auto edited = store.Load("/f", "g");
  ASSERT_TRUE(edited);
  EXPECT_FALSE(edited->found);
  WriteFile(file, R"({"sourcePath":" ","gameId":"g","bindings":{"a":{"type":"mouse","button":2}}})");
  EXPECT_EQ(store.Load("/f", "g")->bindings.at("a").Button, 2);
  WriteFile(file, "{not json");
  auto broken = store.Load("/f", "g");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "decode snapshot: the snapshot is not valid JSON");
  WriteFile(file, R"({"bindings":{"a":{"button":"two"}}})");
  EXPECT_TRUE(store.Load("/f", "g").error().Message().starts_with("decode snapshot: "));
}

TEST(SnapshotStore, RawAndRestore) {
  TempDir dir;
  bindingSnapshotStore store(dir / "snaps");
  auto none = store.Raw("/f", "g");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->existed);
  EXPECT_FALSE(fs::exists(dir / "snaps"));  // reads never create the folder
  EXPECT_FALSE(store.RestoreRaw("/f", "g", "", false));

  ASSERT_FALSE(store.Save("/f", "g", {{"a", {.Key = "A"}}}));
  auto before = store.Raw("/f", "g");
  ASSERT_TRUE(before && before->existed);
  ASSERT_FALSE(store.Save("/f", "g", {{"b", {.Key = "B"}}}));
  ASSERT_FALSE(store.RestoreRaw("/f", "g", before->bytes, true));
  EXPECT_TRUE(store.Load("/f", "g")->bindings.contains("a"));
  ASSERT_FALSE(store.RestoreRaw("/f", "g", "", false));
  EXPECT_FALSE(fs::exists(store.snapshotPath("/f", "g")));

  fs::create_directories(store.snapshotPath("/dir", "g"));  // a folder where the file goes
  EXPECT_TRUE(store.Raw("/dir", "g").error().Message().starts_with("read snapshot: "));
  EXPECT_TRUE(store.Save("/dir", "g", {}).Message().starts_with("write snapshot: "));
}

}  // namespace
}  // namespace ombrel::bindings
