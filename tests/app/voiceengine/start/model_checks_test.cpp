// The model file checks: the size table, the protobuf header byte, gzip-compressed models, the
// Silero signature scan and the kind messages of required files.
#include "app/voiceengine/start/model_checks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using ombrel::testing::TempDir;

// A file of size bytes: first, then filler.
fs::path Write(const fs::path& p, size_t size, unsigned char first = 0x08, char filler = 'x') {
  fs::create_directories(p.parent_path());
  std::string bytes(size, filler);
  if (size > 0) bytes[0] = static_cast<char>(first);
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

fs::path WriteGzip(const fs::path& p, const std::string& content) {
  gzFile f = gzopen(p.c_str(), "wb");
  gzwrite(f, content.data(), static_cast<unsigned>(content.size()));
  gzclose(f);
  return p;
}

std::string Text(const base::Error& e) { return e.Message(); }

TEST(ModelChecksTest, SizeTableByBaseName) {
  EXPECT_EQ(minimumONNXSize("silero_vad.onnx"), 409600u);
  EXPECT_EQ(minimumONNXSize("encoder.int8.onnx"), 314572800u);
  EXPECT_EQ(minimumONNXSize("joiner-epoch-13-avg-2-chunk-16-left-64.onnx"), 153600u);
  EXPECT_EQ(minimumONNXSize("model.onnx"), 204800u);
  EXPECT_EQ(minimumONNXSize("Silero_VAD.onnx"), 204800u);  // exact, case-sensitive
}

TEST(ModelChecksTest, PlainOnnxFiles) {
  TempDir dir;
  // A sparse file of 300 MiB less one byte: too small, both numbers in the message.
  const fs::path big = dir / "encoder.int8.onnx";
  Write(big, 16);
  fs::resize_file(big, 314572800 - 1);
  EXPECT_EQ(Text(ensureValidONNXFile(big)),
            big.string() + " is too small (314572799 bytes, minimum 314572800) \u2014 likely corrupt or incomplete download");
  EXPECT_FALSE(ensureValidONNXFile(Write(dir / "model.onnx", 204800, 0x08)));
  EXPECT_FALSE(ensureValidONNXFile(Write(dir / "a.onnx", 204800, 0x0A)));
  EXPECT_EQ(Text(ensureValidONNXFile(Write(dir / "b.onnx", 204800, 0x12))),
            (dir / "b.onnx").string() + " does not appear to be a valid ONNX protobuf (invalid header: 0x12)");
  // An empty file fails on its header, not its size.
  EXPECT_TRUE(Text(ensureValidONNXFile(Write(dir / "empty.onnx", 0))).starts_with("cannot read header from "));
  EXPECT_EQ(Text(ensureValidONNXFile(dir.path())), dir.path().string() + " is a directory");
  EXPECT_TRUE(Text(ensureValidONNXFile(dir / "none.onnx")).find("No such file") != std::string::npos);
}

TEST(ModelChecksTest, GzipModelsAreJudgedByWhatTheyDecompressTo) {
  TempDir dir;
  std::string onnx(204800, 'y');
  onnx[0] = 0x08;
  // Small on disk, named for a large minimum: the table is not consulted.
  EXPECT_FALSE(ensureValidONNXFile(WriteGzip(dir / "encoder.int8.onnx", onnx)));
  std::string bad = onnx;
  bad[0] = 0x12;
  EXPECT_EQ(Text(ensureValidONNXFile(WriteGzip(dir / "bad.onnx", bad))),
            (dir / "bad.onnx").string() + " decompressed content is not valid ONNX protobuf (header: 0x12)");
  EXPECT_EQ(Text(ensureValidONNXFile(WriteGzip(dir / "short.onnx", onnx.substr(0, 1000)))),
            (dir / "short.onnx").string() + " decompresses to 1000 bytes (minimum 204800) - likely corrupt");
  EXPECT_EQ(Text(ensureValidONNXFile(WriteGzip(dir / "one.onnx", "\x08"))),
            (dir / "one.onnx").string() + " decompresses to empty content");
  // A gzip magic followed by garbage is no gzip stream.
  const fs::path junk = Write(dir / "junk.onnx", 64, 0x1F, 'z');
  {
    std::fstream f(junk, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1);
    f.put(static_cast<char>(0x8B));
  }
  EXPECT_TRUE(Text(ensureValidONNXFile(junk)).starts_with(junk.string() + " is not valid gzip: ")) << Text(ensureValidONNXFile(junk));
  // A stream cut short after enough good bytes counts what arrived: the read error is reported.
  const fs::path whole = WriteGzip(dir / "whole.onnx", onnx + std::string(100000, 'q'));
  const auto size = fs::file_size(whole);
  fs::resize_file(whole, size / 2);
  EXPECT_TRUE(Text(ensureValidONNXFile(whole)).starts_with("error reading decompressed " + whole.string()))
      << Text(ensureValidONNXFile(whole));
}

TEST(ModelChecksTest, SileroSignatureScan) {
  TempDir dir;
  auto model = [&](const std::string& name, size_t at, std::string_view sig) {
    const fs::path p = Write(dir / name / "silero_vad.onnx", 409600, 0x08, '.');
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(sig.data(), static_cast<std::streamsize>(sig.size()));
    return p;
  };
  EXPECT_FALSE(validateSileroVADModel(model("first", 100, "input")));
  EXPECT_FALSE(validateSileroVADModel(model("third", 2 * 4096 + 10, "output")));
  // Eleven blocks at most: a signature in the twelfth is not seen.
  const fs::path late = model("late", 11 * 4096 + 10, "input");
  EXPECT_EQ(Text(validateSileroVADModel(late)),
            late.string() + " does not appear to be a Silero VAD model (no expected signatures found)");
  // Each block is searched on its own: a signature across a boundary is not found.
  const fs::path straddle = model("straddle", 4096 - 3, "input");
  EXPECT_FALSE(validateSileroVADModel(straddle).ok());
  // The file checks come first.
  const fs::path tiny = Write(dir / "tiny" / "silero_vad.onnx", 1);
  EXPECT_TRUE(Text(validateSileroVADModel(tiny)).starts_with("VAD model validation failed: cannot read header"));
  // The real model passes.
  EXPECT_FALSE(validateSileroVADModel(ombrel::testing::SourceDir() / "third_party/silero-vad/silero_vad_v5.onnx"));
}

TEST(ModelChecksTest, RequiredFilesStopAtTheFirstBadOne) {
  TempDir dir;
  Write(dir / "m" / "joiner.int8.onnx", 819200);
  Write(dir / "m" / "tokens.txt", 0);
  const std::vector<std::string> names = {"joiner.int8.onnx", "tokens.txt", "missing.onnx"};
  EXPECT_EQ(Text(ensureRequiredFiles(dir / "m", names, kKindKWS)), "KWS model file missing or invalid: tokens.txt");
  Write(dir / "m" / "tokens.txt", 10);
  EXPECT_TRUE(Text(ensureRequiredFiles(dir / "m", names, kKindSTT))
                  .starts_with("STT model corrupt or missing: missing.onnx \u2014 stat "));
  EXPECT_TRUE(dirExists(dir / "m"));
  EXPECT_FALSE(dirExists(dir / "m" / "tokens.txt"));
}

TEST(ModelChecksTest, TheTestModelRootSkipsOnlyTheSizeMinimums) {
  TempDir dir;
  const fs::path root = dir / "models";
  const fs::path small = Write(root / "stt" / "x" / "encoder.int8.onnx", 1000);
  const fs::path wrongHeader = Write(root / "stt" / "x" / "decoder.int8.onnx", 1000, 0x12);
  const fs::path outside = Write(dir / "other" / "encoder.int8.onnx", 1000);
  auto optionsFor = [](std::string value) {
    return modelCheckOptionsFromEnv([value](std::string_view name) -> std::optional<std::string> {
      if (name == kTestModelRootEnv) return value;
      return std::nullopt;
    });
  };
  // Only a folder marked as a test model root counts: "/" or an unmarked folder exempts nothing.
  EXPECT_TRUE(Text(ensureValidONNXFile(small, optionsFor(root.string()))).find("is too small") != std::string::npos);
  EXPECT_TRUE(Text(ensureValidONNXFile(small, optionsFor("/"))).find("is too small") != std::string::npos);
  Write(root / kTestModelRootMarker, 0);
  const modelCheckOptions opts = optionsFor(root.string() + "/");
  EXPECT_FALSE(ensureValidONNXFile(small, opts));
  EXPECT_TRUE(Text(ensureValidONNXFile(wrongHeader, opts)).find("invalid header: 0x12") != std::string::npos);
  EXPECT_TRUE(Text(ensureValidONNXFile(outside, opts)).find("is too small") != std::string::npos);
  EXPECT_TRUE(Text(ensureValidONNXFile(small)).find("is too small") != std::string::npos);
  // A root of links counts as the root, whatever the links point at.
  fs::create_directories(dir / "linked");
  fs::create_directory_symlink(root / "stt", dir / "linked" / "stt");
  modelCheckOptions linked{dir / "linked"};
  EXPECT_FALSE(ensureValidONNXFile(dir / "linked" / "stt" / "x" / "encoder.int8.onnx", linked));
  // A sibling whose name extends the root's is not below it.
  const fs::path sibling = Write(dir / "models2" / "encoder.int8.onnx", 1000);
  EXPECT_TRUE(ensureValidONNXFile(sibling, opts));
}

}  // namespace
}  // namespace ombrel::app
