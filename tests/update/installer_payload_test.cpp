// The release installer's payload: packed after the program, read back whole, and refused when
// any header, name, mode or size is wrong.
#include "update/installer/installer_payload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "testing/test_support.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

std::string LE(uint64_t v, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
  return out;
}

std::string Header(std::string_view name, uint32_t mode, uint64_t size) {
  return LE(name.size(), 2) + LE(mode, 4) + LE(size, 8) + std::string(name);
}

std::string Trailer(uint64_t first, uint32_t count) { return LE(first, 8) + LE(count, 4) + "OMBRPAY1"; }

base::Result<std::vector<InstallerPayloadFile>> Parse(const std::string& file) {
  return parseInstallerPayload(file.size(), [&](uint64_t off, size_t n, char* out) {
    if (off > file.size() || file.size() - off < n) return base::Error::New("out of range");
    std::memcpy(out, file.data() + off, n);
    return base::Error();
  });
}

TEST(InstallerPayload, PackedFilesReadBackAfterTheProgramBytes) {
  testing::TempDir tmp;
  testing::WriteFile(tmp / "program", "#!program bytes");
  testing::WriteFile(tmp / "ombrel", "application");
  testing::WriteFile(tmp / "ombrel.sig", "");
  const fs::path out = tmp / "installer";
  ASSERT_FALSE(packInstallerPayload(tmp / "program", out,
                                    {{"ombrel", tmp / "ombrel", 0755}, {"ombrel.sig", tmp / "ombrel.sig", 0644}}));
  const std::string bytes = testing::ReadFile(out);
  EXPECT_TRUE(bytes.starts_with("#!program bytes"));
  const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto files = readInstallerPayload(fd);
  ASSERT_TRUE(files) << files.error().Message();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "ombrel");
  EXPECT_EQ((*files)[0].mode, 0755u);
  EXPECT_EQ((*files)[1].size, 0u);
  fs::create_directories(tmp / "x");
  ASSERT_FALSE(extractInstallerPayloadFile(fd, (*files)[0], tmp / "x" / "ombrel"));
  EXPECT_EQ(testing::ReadFile(tmp / "x" / "ombrel"), "application");
  EXPECT_EQ(fs::status(tmp / "x" / "ombrel").permissions(), fs::perms(0755));
  // Never over something already there, a planted link included.
  fs::create_symlink(tmp / "elsewhere", tmp / "x" / "link");
  EXPECT_TRUE(extractInstallerPayloadFile(fd, (*files)[0], tmp / "x" / "link"));
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
  ::close(fd);
}

TEST(InstallerPayload, EveryMalformedTableIsRefused) {
  const std::string prog = "PROGRAM";
  const std::string one = Header("ombrel", 0755, 3) + "abc";
  const struct {
    const char* what;
    std::string file;
    const char* error;
  } cases[] = {
      {"no trailer", prog, "installer carries no payload"},
      {"other magic", prog + one + LE(7, 8) + LE(1, 4) + "OMBRPAY2", "installer carries no payload"},
      {"offset past the end", prog + one + Trailer(9999, 1), "installer payload offset is invalid"},
      {"no files", prog + Trailer(7, 0), "installer payload file count is invalid"},
      {"too many files", prog + one + Trailer(7, 65), "installer payload file count is invalid"},
      {"size past the trailer", prog + Header("ombrel", 0755, 4) + "abc" + Trailer(7, 1),
       "installer payload file ombrel is truncated"},
      {"a path for a name", prog + Header("../ombrel", 0755, 3) + "abc" + Trailer(7, 1),
       "installer payload name 0 is invalid"},
      {"a hidden name", prog + Header(".ombrel", 0755, 3) + "abc" + Trailer(7, 1), "installer payload name 0 is invalid"},
      {"an empty name", prog + Header("", 0755, 0) + Trailer(7, 1), "installer payload name 0 is invalid"},
      {"a set-user-id mode", prog + Header("ombrel", 04755, 3) + "abc" + Trailer(7, 1),
       "installer payload mode of ombrel is invalid"},
      {"a path out of the folder", prog + Header("models/../../ombrel", 0755, 3) + "abc" + Trailer(7, 1),
       "installer payload name 0 is invalid"},
      {"an absolute path", prog + Header("/ombrel", 0755, 3) + "abc" + Trailer(7, 1),
       "installer payload name 0 is invalid"},
      {"an empty part", prog + Header("models//vad", 0755, 3) + "abc" + Trailer(7, 1),
       "installer payload name 0 is invalid"},
      {"a folder for a name", prog + Header("models/", 0755, 3) + "abc" + Trailer(7, 1),
       "installer payload name 0 is invalid"},
      {"a hidden folder", prog + Header("models/.vad/m", 0755, 3) + "abc" + Trailer(7, 1),
       "installer payload name 0 is invalid"},
      {"too deep", prog + Header("a/b/c/d/e", 0755, 3) + "abc" + Trailer(7, 1), "installer payload name 0 is invalid"},
      {"a file that is another's folder", prog + Header("models", 0644, 0) + Header("models/m", 0644, 0) + Trailer(7, 2),
       "installer payload holds models as a file and a folder"},
      {"a folder that is a later file", prog + Header("models/m", 0644, 0) + Header("models", 0644, 0) + Trailer(7, 2),
       "installer payload holds models as a file and a folder"},
      {"one name twice", prog + one + one + Trailer(7, 2), "installer payload holds ombrel twice"},
      {"fewer headers than counted", prog + one + Trailer(7, 2), "installer payload header 1 is truncated"},
      {"bytes after the files", prog + one + "x" + Trailer(7, 1), "installer payload has bytes outside its files"},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.file);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Message(), c.error) << c.what;
  }
  auto good = Parse(prog + one + Trailer(7, 1));
  ASSERT_TRUE(good) << good.error().Message();
  EXPECT_EQ((*good)[0].offset, prog.size() + 14 + 6);
  // The shipped models lie in folders of the program's folder.
  const std::string model = Header("models/vad/silero_vad.onnx", 0644, 2) + "mm";
  auto nested = Parse(prog + one + model + Trailer(7, 2));
  ASSERT_TRUE(nested) << nested.error().Message();
  EXPECT_EQ((*nested)[1].name, "models/vad/silero_vad.onnx");
}

}  // namespace
}  // namespace ombrel::update
