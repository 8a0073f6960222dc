// ombrel-dev voices: import, list and remove a user's Piper voice in a configuration folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/ombrel_dev.h"
#include "testing/onnx_builder.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

namespace fs = std::filesystem;
namespace onnx = testing::onnx;
using ::testing::HasSubstr;

TEST(OmbrelDevVoicesTest, ImportListAndRemove) {
  testing::TempDir dir, src;
  testing::WriteFile(src / "amy.onnx", onnx::Model(onnx::PiperGraph(false)));
  testing::WriteFile(src / "amy.onnx.json",
                     R"({"audio":{"sample_rate":16000},"language":{"code":"en"}})");
  const std::string config = dir.path().string();

  testing::DevRun imported = testing::RunOmbrelDev(
      {"voices", "import", (src / "amy.onnx").string(), (src / "amy.onnx.json").string(),
       "--config", config});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  ASSERT_EQ(imported.lines.size(), 1u);
  const auto voice = nlohmann::json::parse(imported.lines[0]);
  const std::string id = voice.at("id");
  EXPECT_EQ(voice.at("name"), "amy");
  EXPECT_EQ(voice.at("userImported"), true);
  const std::string storage = voice.at("storageId");
  EXPECT_EQ(id, storage + "-s0");

  testing::DevRun listed = testing::RunOmbrelDev({"voices", "list", "--config", config});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  ASSERT_EQ(listed.lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(listed.lines[0]).at("id"), id);

  // A changed tensor byte: the import is refused at the next load.
  const fs::path model = dir / "models" / "tts" / storage / "model.onnx";
  std::string bytes = testing::ReadFile(model);
  bytes[bytes.find(onnx::kWeightBytes)] = 'Z';
  testing::WriteFile(model, bytes);
  listed = testing::RunOmbrelDev({"voices", "list", "--config", config});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_TRUE(listed.lines.empty());
  EXPECT_THAT(listed.err, HasSubstr("reject Piper import " + storage +
                                    ": stored Piper model checksum does not match its manifest"));

  testing::DevRun removed = testing::RunOmbrelDev({"voices", "remove", id, "--config", config});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(nlohmann::json::parse(removed.lines.at(0)), nlohmann::json({{"removed", id}}));
  EXPECT_FALSE(fs::exists(dir / "models" / "tts" / storage));
  removed = testing::RunOmbrelDev({"voices", "remove", id, "--config", config});
  EXPECT_EQ(removed.exit_code, 1);
  EXPECT_THAT(removed.err, HasSubstr("voice is not an imported Piper voice"));
  EXPECT_EQ(testing::RunOmbrelDev({"voices", "list"}).exit_code, 2);
}

}  // namespace
}  // namespace ombrel::tts
