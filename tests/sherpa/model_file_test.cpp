#include "sherpa/model_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::sherpa {
namespace {

using ::testing::HasSubstr;

TEST(ModelFileTest, AcceptsOnlyNonEmptyRegularFiles) {
  testing::TempDir dir;
  testing::WriteFile(dir / "model.onnx", "\x08\x07");
  testing::WriteFile(dir / "empty.onnx", "");
  std::filesystem::create_directory(dir / "folder.onnx");
  std::filesystem::create_symlink(dir / "model.onnx", dir / "link.onnx");
  std::filesystem::create_symlink(dir / "gone.onnx", dir / "dangling.onnx");

  EXPECT_FALSE(CheckModelFile(dir / "model.onnx"));
  EXPECT_FALSE(CheckModelFile(dir / "link.onnx"));

  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"missing.onnx", "no such file"},
      {"dangling.onnx", "no such file"},
      {"empty.onnx", "empty"},
      {"folder.onnx", "not a regular file"},
  };
  for (const auto& c : cases) {
    auto path = dir / c.name;
    base::Error err = CheckModelFile(path);
    EXPECT_EQ(err.Message(), fmt::format("model file \"{}\": {}", path.string(), c.reason))
        << c.name;
  }
  EXPECT_TRUE(Is(CheckModelFile(dir / "missing.onnx"), ModelFileMissing()));
  EXPECT_FALSE(Is(CheckModelFile(dir / "empty.onnx"), ModelFileMissing()));
  EXPECT_THAT(CheckModelFile("").Message(), HasSubstr("no path given"));
}

}  // namespace
}  // namespace ombrel::sherpa
