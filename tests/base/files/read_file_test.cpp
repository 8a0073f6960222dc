// The one reader of user-named files: what it refuses, its size bound and its errors.
#include "base/files/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/test_support.h"

namespace ombrel::base {
namespace {

namespace fs = std::filesystem;

TEST(ReadUserFileTest, OnlyARegularFileIsRead) {
  ombrel::testing::TempDir dir;
  ombrel::testing::WriteFile(dir / "ok.txt", "hello");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "ok.txt", dir / "link");

  EXPECT_EQ(ReadUserFile(dir / "ok.txt", 5).value(), "hello");
  EXPECT_EQ(ReadUserFile(dir / "link", 5).value(), "hello") << "links are followed by default";
  // A FIFO without a writer, a device that never ends and a folder fail at once.
  for (const fs::path& p : {dir / "pipe", fs::path("/dev/zero"), dir / "folder"}) {
    auto r = ReadUserFile(p, 1 << 20);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(Is(r.error(), ErrNotRegularFile())) << p;
    EXPECT_EQ(r.error().Message(), "not a regular file");
  }
  UserFileOptions no_links;
  no_links.follow_links = false;
  auto linked = ReadUserFile(dir / "link", 5, no_links);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Message(),
            "open " + (dir / "link").string() + ": too many levels of symbolic links");

  auto missing = ReadUserFile(dir / "none", 5);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsFileMissing(missing.error()));
  EXPECT_EQ(missing.error().Message(),
            "open " + (dir / "none").string() + ": no such file or directory");
  EXPECT_EQ(As<FileSystemError>(missing.error())->Reason(), "No such file or directory");
}

TEST(ReadUserFileTest, AtMostTheLimitIsRead) {
  ombrel::testing::TempDir dir;
  ombrel::testing::WriteFile(dir / "f", std::string(1000, 'x'));
  EXPECT_EQ(ReadUserFile(dir / "f", 1000).value().size(), 1000u);
  auto big = ReadUserFile(dir / "f", 999);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "file too large (1000 bytes > 999 max)");
  ASSERT_NE(As<FileTooLargeError>(big.error()), nullptr);
  EXPECT_EQ(As<FileTooLargeError>(big.error())->size(), 1000u);

  // Chunks together are the file; an error of the callee stops the read.
  ombrel::testing::WriteFile(dir / "g", std::string(200000, 'y'));
  size_t total = 0, calls = 0;
  EXPECT_FALSE(ReadUserFileChunks(dir / "g", kNoFileSizeLimit, [&](std::string_view c) {
    total += c.size();
    ++calls;
    return Error();
  }));
  EXPECT_EQ(total, 200000u);
  EXPECT_GT(calls, 1u);
  // A pseudo file claims a size of 0: the bound holds in the read, after its first bytes.
  std::string head;
  const Error past = ReadUserFileChunks("/proc/self/environ", 8, [&](std::string_view c) {
    head.append(c);
    return Error();
  });
  ASSERT_NE(As<FileTooLargeError>(past), nullptr) << past.Message();
  EXPECT_EQ(head, ReadUserFile("/proc/self/environ", 1 << 20).value().substr(0, 8));

  const Error stop = Error::New("stop");
  EXPECT_TRUE(Is(ReadUserFileChunks(dir / "g", kNoFileSizeLimit, [&](std::string_view) { return stop; }), stop));
}

TEST(ReadUserFileTest, PseudoFilesAndProtectedFilesAreRefusedWhenAsked) {
  UserFileOptions opts;
  opts.refuse_pseudo_file_systems = true;
  // A regular file of size 0 that holds the whole environment.
  for (const char* p : {"/proc/self/environ", "/proc/self/cmdline", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    if (!fs::exists(p)) continue;
    auto r = ReadUserFile(p, 1 << 20, opts);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(Is(r.error(), ErrPseudoFileSystem())) << p;
  }
  EXPECT_TRUE(ReadUserFile("/proc/self/environ", 1 << 20)) << "refused only when asked";

  ombrel::testing::TempDir dir;
  fs::create_directories(dir / "config" / "sub");
  ombrel::testing::WriteFile(dir / "config" / "session.json", "secret");
  ombrel::testing::WriteFile(dir / "config" / "sub" / "key", "secret");
  ombrel::testing::WriteFile(dir / "mine.cfg", "bindings");
  ASSERT_EQ(::link((dir / "config" / "session.json").c_str(), (dir / "hard.cfg").c_str()), 0);
  ASSERT_EQ(::link((dir / "config" / "sub" / "key").c_str(), (dir / "hard2.cfg").c_str()), 0);
  opts.refused = RegularFileIdentitiesUnder(dir / "config");
  EXPECT_EQ(opts.refused.size(), 2u);
  for (const char* name : {"hard.cfg", "hard2.cfg"}) {
    auto r = ReadUserFile(dir / name, 1 << 20, opts);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(Is(r.error(), ErrProtectedFile())) << name;
  }
  EXPECT_EQ(ReadUserFile(dir / "mine.cfg", 1 << 20, opts).value(), "bindings");
}

// A file read in parts side by side is the file, however its length falls against the parts;
// one that is not the size it was said to be (changed since its stat) or cannot be read fails.
TEST(ReadUserFileTest, AFileReadInPartsIsTheFileOrAnError) {
  ombrel::testing::TempDir dir;
  std::string content(3 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 65521);
  ombrel::testing::WriteFile(dir / "f", content);
  ombrel::testing::WriteFile(dir / "tiny", "abc");
  ombrel::testing::WriteFile(dir / "empty", "");
  auto read = [&](const char* name, size_t size, size_t parts) {
    const int fd = OpenUserFile(dir / name, kNoFileSizeLimit).value();
    auto r = ReadOpenedFileInParts(fd, dir / name, size, parts);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the descriptor's offset is left alone";
    ::close(fd);
    return r;
  };
  for (const size_t parts : {size_t{1}, size_t{3}, size_t{8}}) {
    auto whole = read("f", content.size(), parts);
    ASSERT_TRUE(whole) << parts << " parts: " << whole.error().Message();
    EXPECT_TRUE(*whole == content) << parts << " parts";
    EXPECT_EQ(read("tiny", 3, parts).value(), "abc") << "more parts than bytes";
    EXPECT_EQ(read("empty", 0, parts).value(), "");
    for (const size_t said : {content.size() - 1, content.size() + 1, size_t{0}}) {
      auto changed = read("f", said, parts);
      ASSERT_FALSE(changed) << said << " bytes";
      EXPECT_TRUE(Is(changed.error(), ErrFileChangedWhileRead())) << said << " bytes";
    }
  }
  const int fd = ::open((dir / "f").c_str(), O_WRONLY);  // open, but not for reading
  ASSERT_GE(fd, 0);
  auto unreadable = ReadOpenedFileInParts(fd, dir / "f", content.size(), 4);
  ::close(fd);
  ASSERT_FALSE(unreadable);
  const auto* err = As<FileSystemError>(unreadable.error());
  ASSERT_NE(err, nullptr) << unreadable.error().Message();
  EXPECT_EQ(err->op(), "read");
  EXPECT_EQ(err->code(), EBADF);
}

}  // namespace
}  // namespace ombrel::base
