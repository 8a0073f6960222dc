#include "update/durable/durable_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "base/crypto/sha256.h"
#include "testing/test_support.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UpdaterDurableFilesTest, AtomicJsonWriteCreatesOwnerOnlyFilesAndFolders) {
  testing::TempDir tmp;
  const fs::path target = tmp / "a" / "b" / "updater-ready.json";
  ASSERT_FALSE(writeJSONAtomic(target, nlohmann::json{{"ready", true}, {"pid", 7}}));
  EXPECT_EQ(ReadFile(target), R"({"pid":7,"ready":true})");
  EXPECT_EQ(testing::FileMode(target), 0600u);
  EXPECT_EQ(testing::FileMode(tmp / "a"), 0700u);
  EXPECT_EQ(Names(tmp / "a" / "b"), std::vector<std::string>{"updater-ready.json"});
}

TEST(UpdaterDurableFilesTest, FailedWriteKeepsTheOldContentAndLeavesNoTemporaryFile) {
  testing::TempDir tmp;
  // A folder in the target's place: every step but the final move succeeds.
  fs::create_directories(tmp / "result.json" / "inside");
  const base::Error err = writeJSONDataAtomic(tmp / "result.json", "{}");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("replace data file: ")) << err.Message();
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"result.json"});

  WriteFile(tmp / "file", "plain");
  EXPECT_TRUE(writeJSONDataAtomic(tmp / "file" / "x.json", "{}").Message().starts_with(
      "create data directory: "));
}

TEST(UpdaterDurableFilesTest, TemporaryNamesHaveTheirFixedForm) {
  testing::TempDir tmp;
  // Listed while a copy is under way, held open by a FIFO source that has not sent its bytes.
  const fs::path fifo = tmp / "source";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    // The copy is under way once its temporary file is there.
    std::vector<std::string> names;
    for (int i = 0; i < 2000 && names.size() < 2; ++i) {
      names = Names(tmp.path());
      usleep(1000);
    }
    const std::regex form(R"(target\.tmp-[0-9]{1,10})");
    bool seen = false;
    for (const auto& n : names) seen = seen || std::regex_match(n, form);
    EXPECT_TRUE(seen) << ::testing::PrintToString(names);
    [[maybe_unused]] auto n = write(fd, "abc", 3);
    close(fd);
  });
  EXPECT_FALSE(copyFileAtomic(fifo, tmp / "target", 0700));
  writer.join();
  EXPECT_EQ(ReadFile(tmp / "target"), "abc");
  EXPECT_EQ(testing::FileMode(tmp / "target"), 0700u);
  // A missing source: the platform's own error, and nothing made.
  EXPECT_EQ(copyFileAtomic(tmp / "missing", tmp / "t2", 0700).Message(), "No such file or directory");
  EXPECT_FALSE(fs::exists(tmp / "t2"));
}

TEST(UpdaterDurableFilesTest, MovesNeverReplaceAndRemovalsCheckTheKind) {
  testing::TempDir tmp;
  WriteFile(tmp / "a", "A");
  WriteFile(tmp / "b", "B");
  EXPECT_EQ(movePathDurable(tmp / "a", tmp / "b").Message(), "File exists");
  EXPECT_EQ(ReadFile(tmp / "a"), "A");
  EXPECT_EQ(ReadFile(tmp / "b"), "B");
  fs::create_directories(tmp / "dir" / "sub");
  ASSERT_FALSE(movePathDurable(tmp / "dir", tmp / "moved"));
  EXPECT_TRUE(fs::is_directory(tmp / "moved" / "sub"));
  ASSERT_FALSE(replaceDownloadedFile(tmp / "a", tmp / "b"));
  EXPECT_EQ(ReadFile(tmp / "b"), "A");

  EXPECT_FALSE(removePathDurable(tmp / "nothing", false));
  EXPECT_EQ(removePathDurable(tmp / "b", true).Message(),
            "durable removal target has an unexpected type: " + (tmp / "b").string());
  EXPECT_TRUE(fs::exists(tmp / "b"));
  ASSERT_FALSE(removePathDurable(tmp / "moved", true));
  ASSERT_FALSE(removePathDurable(tmp / "b", false));
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  // A link among the folders of a move is refused.
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  WriteFile(tmp / "real" / "f", "x");
  EXPECT_EQ(movePathDurable(tmp / "link" / "f", tmp / "g").Message(),
            "updater path contains a symbolic link: " + (tmp / "link").string());

  auto residue = newTransactionResiduePath(tmp.path(), kResiduePrefix);
  ASSERT_TRUE(residue.has_value());
  EXPECT_TRUE(std::regex_match(residue->filename().string(),
                               std::regex(R"(\.Ombrel\.update-remove-[0-9a-f]{24})")));
  WriteFile(tmp / "flush", "x");
  EXPECT_FALSE(syncFileDurable(tmp / "flush"));
}

TEST(UpdaterDurableFilesTest, ChecksumVerification) {
  testing::TempDir tmp;
  WriteFile(tmp / "f", "installer bytes");
  const std::string sum = base::Sha256Hex("installer bytes");
  std::string upper = sum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(VerifyFileSHA256(tmp / "f", sum));
  EXPECT_FALSE(VerifyFileSHA256(tmp / "f", "  " + upper + "\n"));
  EXPECT_EQ(VerifyFileSHA256(tmp / "f", std::string(64, 'A')).Message(),
            "checksum mismatch: expected " + std::string(64, 'a') + ", got " + sum);
  EXPECT_EQ(VerifyFileSHA256(tmp.path(), sum).Message(), "file for checksum is not regular");
  EXPECT_TRUE(VerifyFileSHA256(tmp / "missing", sum).Message().starts_with("open file for checksum: "));
  // One byte past the limit, sparse so that nothing is written: refused before it is read.
  {
    const int fd = open((tmp / "big").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(ftruncate(fd, off_t(kMaxChecksumFileSize) + 1), 0);
    close(fd);
  }
  EXPECT_EQ(VerifyFileSHA256(tmp / "big", sum).Message(), "file for checksum exceeds 4294967295 bytes");
}

}  // namespace
}  // namespace ombrel::update
