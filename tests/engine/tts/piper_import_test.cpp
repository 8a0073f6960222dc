// Imported Piper voices end to end on disk: install, the verification of every load, the
// limits, clean-up of what an interruption left, removal, and the engines' refusal of a
// stored model that was altered.
#include "engine/tts/import/piper_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/tts/voices/imported_voices.h"
#include "engine/tts/engines/piper_engine.h"
#include "engine/tts/import/piper_import_storage.h"
#include "engine/tts/engines/sherpa_engine.h"
#include "testing/onnx_builder.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

namespace fs = std::filesystem;
namespace onnx = testing::onnx;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Config(std::string_view dataset = "amy", std::string_view speakers = {}) {
  return R"({"audio":{"sample_rate":22050},"language":{"code":"en_US"},"dataset":")" +
         std::string(dataset) + "\"" + std::string(speakers) + "}";
}

std::vector<std::string> Names(const std::vector<Voice>& voices) {
  std::vector<std::string> out;
  for (const Voice& v : voices) out.push_back(v.Name);
  return out;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A sparse file: counts its full size in the usage but takes no space.
void Sparse(const fs::path& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

class PiperImportTest : public ::testing::Test {
 protected:
  void SetUp() override { replaceImportedVoices({}); }
  void TearDown() override { replaceImportedVoices({}); }

  // Writes a model and config pair picked by the user; returns their paths.
  std::pair<std::string, std::string> Pick(const std::string& stem, const std::string& config,
                                           bool sid = false) {
    const fs::path model = src_ / (stem + ".onnx");
    const fs::path json = src_ / (stem + ".onnx.json");
    testing::WriteFile(model, onnx::Model(onnx::PiperGraph(sid)));
    testing::WriteFile(json, config);
    return {model.string(), json.string()};
  }
  std::vector<Voice> Install(const std::string& stem, const std::string& config, bool sid = false) {
    auto [model, json] = Pick(stem, config, sid);
    auto voices = InstallImportedPiperVoice(root_, model, json);
    EXPECT_TRUE(voices) << voices.error().Message();
    return voices ? *voices : std::vector<Voice>{};
  }
  fs::path Storage(const Voice& v) { return voices_ / v.StorageID; }

  testing::TempDir src_, dir_;
  fs::path root_ = dir_ / "models";
  fs::path voices_ = root_ / "tts";
};

TEST_F(PiperImportTest, AnInstalledVoiceIsStoredByItsContentAndRegistered) {
  const std::vector<Voice> voices = Install("en_US-amy-medium", Config());
  ASSERT_EQ(voices.size(), 1u);
  const Voice& v = voices[0];
  EXPECT_THAT(v.ID, StartsWith("piper-user-"));
  EXPECT_EQ(v.ID, v.StorageID + "-s0");
  EXPECT_EQ(v.ImplementationVersion, v.StorageID.substr(11));
  EXPECT_EQ(v.Name, "amy");
  EXPECT_EQ(v.Engine, "piper");
  EXPECT_EQ(v.ModelFile, "model.onnx");
  EXPECT_EQ(v.ModelConfigFile, "model.onnx.json");
  EXPECT_EQ(v.SampleRate, 22050);
  EXPECT_EQ(v.Gender, "neutral");
  EXPECT_EQ(v.Description, "Imported on-device voice");
  EXPECT_THAT(v.Languages, ElementsAre("en-US"));
  EXPECT_TRUE(v.UserImported);
  EXPECT_TRUE(IsImportedPiperVoice(v.ID));

  EXPECT_THAT(Entries(voices_), ElementsAre(v.StorageID));  // no staging folder is left
  EXPECT_THAT(Entries(Storage(v)), ElementsAre("model.onnx", "model.onnx.json", "ombrel-import.json"));
  EXPECT_EQ(testing::ReadFile(Storage(v) / "model.onnx"), onnx::Model(onnx::PiperGraph(false)));
  EXPECT_EQ(fs::status(voices_).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string manifest = testing::ReadFile(Storage(v) / "ombrel-import.json");
  EXPECT_EQ(manifest, "{\"version\":1,\"contentSha256\":\"" + v.ImplementationVersion +
                          "\",\"modelSha256\":\"" +
                          base::Sha256Hex(onnx::Model(onnx::PiperGraph(false))) +
                          "\",\"configSha256\":\"" + base::Sha256Hex(Config()) +
                          "\",\"modelSize\":" +
                          std::to_string(onnx::Model(onnx::PiperGraph(false)).size()) +
                          ",\"configSize\":" + std::to_string(Config().size()) +
                          ",\"sourceStem\":\"en_US-amy-medium\"}");

  // The same pair again, under another name: the first import, with its first name.
  const std::vector<Voice> again = Install("other", Config(""));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].ID, v.ID);  // another config is another import
  const std::vector<Voice> same = Install("renamed", Config());
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].ID, v.ID);
  EXPECT_EQ(same[0].Name, "amy");
  EXPECT_EQ(again[0].Name, "other");  // no dataset: the model's file name
  EXPECT_EQ(Entries(voices_).size(), 2u);
}

TEST_F(PiperImportTest, SpeakersAreNamedFromTheMap) {
  const auto voices = Install("m", Config("cast", R"(,"num_speakers":3,"speaker_id_map":{"Anna":0,"Cleo":2})"), true);
  EXPECT_THAT(Names(voices), ElementsAre("cast \u2014 Anna", "cast \u2014 Speaker 1", "cast \u2014 Cleo"));
  ASSERT_EQ(voices.size(), 3u);
  EXPECT_EQ(voices[2].ID, voices[2].StorageID + "-s2");
  EXPECT_EQ(voices[2].SpeakerID, 2);
  // A model without the speaker input is refused for a voice of several speakers.
  auto [model, json] = Pick("single", Config("x", R"(,"num_speakers":2)"), false);
  EXPECT_EQ(InstallImportedPiperVoice(root_, model, json).error().Message(),
            "incompatible Piper ONNX interface: expected 4 graph inputs, found 3");
}

TEST_F(PiperImportTest, RefusedInstallsLeaveNothingBehind) {
  auto [model, json] = Pick("v", Config());
  const fs::path bad_model = src_ / "bad.onnx";
  testing::WriteFile(bad_model, onnx::Model(onnx::PiperGraph(false, onnx::Len(5, onnx::ExternalLocation()))));
  fs::create_symlink(model, src_ / "link.onnx");
  const fs::path unsafe = src_ / "unsafe.json";
  testing::WriteFile(unsafe, Config("/etc/passwd"));
  struct Case {
    std::string model, config, error;
  };
  const Case cases[] = {
      {" ", json, "both a local Piper model and JSON config are required"},
      {model, "", "both a local Piper model and JSON config are required"},
      {model, model, "piper model and config must be different files"},
      {json, json + ".onnx", "piper model must be an .onnx file"},
      {model, model + ".txt", "piper config must be a .json file"},
      {model, unsafe.string(),
       "piper config field \"dataset\" contains an unsupported path, URL, or executable reference"},
      {bad_model.string(), json,
       "invalid or unsupported Piper ONNX model: external tensor data is not allowed"},
      {(src_ / "link.onnx").string(), json,
       "Piper model must be a non-empty regular file no larger than 536870912 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + c.config);
    auto r = InstallImportedPiperVoice(root_, c.model, c.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
  }
  EXPECT_TRUE(!fs::exists(voices_) || Entries(voices_).empty());
  EXPECT_TRUE(importedVoiceSnapshot().empty());
}

TEST_F(PiperImportTest, EveryLoadVerifiesEveryStoredImport) {
  // Nothing stored: no voices, no error, an empty registry.
  registerImportedVoices(Install("a", Config("a")));
  replaceImportedVoices({});
  fs::remove_all(voices_);
  ImportedVoicesLoad none = LoadImportedPiperVoices(root_);
  EXPECT_TRUE(none.voices.empty());
  EXPECT_FALSE(none.rejected);

  const Voice tensor = Install("tensor", Config("tensor"))[0];
  const Voice config = Install("config", Config("config"))[0];
  const Voice extra = Install("extra", Config("extra"))[0];
  const Voice upper = Install("upper", Config("upper"))[0];
  const Voice key = Install("key", Config("key"))[0];
  const Voice good = Install("good", Config("good"))[0];
  const Voice good2 = Install("good2", Config("good2"))[0];

  // One byte inside a tensor's data.
  std::string bytes = testing::ReadFile(Storage(tensor) / "model.onnx");
  bytes[bytes.find(onnx::kWeightBytes) + 3] = 'X';
  testing::WriteFile(Storage(tensor) / "model.onnx", bytes);
  // One character of the config.
  std::string text = testing::ReadFile(Storage(config) / "model.onnx.json");
  text[text.find("config")] = 'k';
  testing::WriteFile(Storage(config) / "model.onnx.json", text);
  testing::WriteFile(Storage(extra) / "notes.txt", "x");
  std::string manifest = testing::ReadFile(Storage(upper) / "ombrel-import.json");
  const size_t at = manifest.find("\"modelSha256\":\"") + 15;
  for (size_t i = at; i < at + 64; ++i) manifest[i] = static_cast<char>(std::toupper(manifest[i]));
  testing::WriteFile(Storage(upper) / "ombrel-import.json", manifest);
  manifest = testing::ReadFile(Storage(key) / "ombrel-import.json");
  manifest.insert(manifest.size() - 1, ",\"note\":1");
  testing::WriteFile(Storage(key) / "ombrel-import.json", manifest);

  ImportedVoicesLoad load = LoadImportedPiperVoices(root_);
  std::vector<std::string> ids;
  for (const Voice& v : load.voices) ids.push_back(v.ID);
  EXPECT_THAT(ids, ElementsAre(std::min(good.ID, good2.ID), std::max(good.ID, good2.ID)));
  EXPECT_EQ(importedVoiceSnapshot().size(), 2u);
  const std::string err = load.rejected.Message();
  EXPECT_THAT(err, HasSubstr("reject Piper import " + tensor.StorageID +
                             ": stored Piper model checksum does not match its manifest"));
  EXPECT_THAT(err, HasSubstr("reject Piper import " + config.StorageID +
                             ": stored Piper config checksum does not match its manifest"));
  EXPECT_THAT(err, HasSubstr("reject Piper import " + extra.StorageID +
                             ": piper import storage must contain only its model, config, and manifest"));
  EXPECT_THAT(err, HasSubstr("reject Piper import " + upper.StorageID +
                             ": invalid Piper import manifest identity"));
  EXPECT_THAT(err, HasSubstr("reject Piper import " + key.StorageID +
                             ": decode Piper import manifest: unknown field \"note\""));
  // A rejected import stays on disk untouched and blocks installing the same content...
  EXPECT_TRUE(fs::exists(Storage(tensor) / "model.onnx"));
  auto [model, json] = Pick("tensor", Config("tensor"));
  EXPECT_EQ(InstallImportedPiperVoice(root_, model, json).error().Message(),
            "existing Piper import is invalid: stored Piper model checksum does not match its "
            "manifest");
  // ...until it is removed by its ID, although the registry does not hold it.
  ASSERT_FALSE(DeleteImportedPiperVoice(root_, tensor.ID));
  EXPECT_FALSE(fs::exists(Storage(tensor)));
  auto reinstalled = InstallImportedPiperVoice(root_, model, json);
  ASSERT_TRUE(reinstalled) << reinstalled.error().Message();
  EXPECT_EQ((*reinstalled)[0].ID, tensor.ID);
  ASSERT_FALSE(DeleteImportedPiperVoice(root_, config.StorageID));  // a storage ID serves too
  EXPECT_EQ(DeleteImportedPiperVoice(root_, config.ID).Message(), "voice is not an imported Piper voice");
}

TEST_F(PiperImportTest, DeletingOneSpeakerRemovesTheWholeImport) {
  const auto voices = Install("m", Config("cast", R"(,"num_speakers":2)"), true);
  const Voice other = Install("solo", Config("solo"))[0];
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(DeleteImportedPiperVoice(root_, "piper-amy-medium").Message(),
            "voice is not an imported Piper voice");
  ASSERT_FALSE(DeleteImportedPiperVoice(root_, "  " + voices[1].ID + " "));
  EXPECT_FALSE(IsImportedPiperVoice(voices[0].ID));
  EXPECT_FALSE(IsImportedPiperVoice(voices[1].ID));
  EXPECT_TRUE(IsImportedPiperVoice(other.ID));
  EXPECT_THAT(Entries(voices_), ElementsAre(other.StorageID));
  EXPECT_EQ(DeleteImportedPiperVoice(root_, voices[0].ID).Message(),
            "voice is not an imported Piper voice");
}

TEST_F(PiperImportTest, TheThirtyThirdImportIsRefused) {
  fs::create_directories(voices_);
  for (int i = 0; i < 31; ++i) fs::create_directory(voices_ / ("piper-user-" + std::to_string(i)));
  testing::WriteFile(voices_ / "piper-user-file", "x");  // a file counts too
  auto [model, json] = Pick("v", Config());
  EXPECT_EQ(InstallImportedPiperVoice(root_, model, json).error().Message(),
            "piper import limit reached (32 models)");
  fs::remove(voices_ / "piper-user-file");
  EXPECT_TRUE(InstallImportedPiperVoice(root_, model, json));
}

TEST_F(PiperImportTest, ALoadAcceptsAtMostThirtyTwoImports) {
  std::vector<Voice> installed;
  for (int i = 0; i < 32; ++i) installed.push_back(Install("v", Config(std::to_string(i)))[0]);
  const std::string last = "piper-user-" + std::string(64, 'f');  // sorts after every other
  fs::copy(Storage(installed[0]), voices_ / last);
  ImportedVoicesLoad load = LoadImportedPiperVoices(root_);
  EXPECT_EQ(load.voices.size(), 32u);
  EXPECT_EQ(load.rejected.Message(), "reject Piper import " + last + ": model count exceeds 32");
}

TEST_F(PiperImportTest, TheStoredBytesAreBoundedAtFourGibibytes) {
  // Learn the bytes one import of this pair takes.
  auto [model, json] = Pick("v", Config());
  testing::TempDir probe;
  auto probed = InstallImportedPiperVoice(probe / "models", model, json);
  ASSERT_TRUE(probed);
  const int64_t footprint =
      *importedPiperStorageFootprint(probe / "models" / "tts" / (*probed)[0].StorageID);
  replaceImportedVoices({});

  fs::create_directories(voices_ / "piper-user-filler");
  Sparse(voices_ / "piper-user-filler" / "data", kMaxImportedBytes - footprint + 1);
  EXPECT_EQ(InstallImportedPiperVoice(root_, model, json).error().Message(),
            "piper import storage limit exceeded (4294967296 bytes)");
  Sparse(voices_ / "piper-user-filler" / "data", kMaxImportedBytes - footprint);
  EXPECT_TRUE(InstallImportedPiperVoice(root_, model, json));  // reaching it exactly is allowed
}

TEST_F(PiperImportTest, WhatAnInterruptionLeftIsCountedAndGoneAfterTheNextStart) {
  const Voice kept = Install("v", Config())[0];
  fs::create_directory(voices_ / ".piper-import-abc123");
  testing::WriteFile(voices_ / ".piper-import-abc123" / "model.onnx", "partial");
  fs::create_directory(voices_ / ".piper-remove-def456");
  testing::WriteFile(voices_ / ".piper-remove-0011", "");  // a removal marker
  for (int i = 0; i < 28; ++i) fs::create_directory(voices_ / ("piper-user-" + std::to_string(i)));
  // 29 imports and 3 leftovers make 32.
  auto [model, json] = Pick("w", Config("w"));
  EXPECT_EQ(InstallImportedPiperVoice(root_, model, json).error().Message(),
            "piper import limit reached (32 models)");

  ImportedVoicesLoad load = LoadImportedPiperVoices(root_);
  ASSERT_EQ(load.voices.size(), 1u);
  EXPECT_EQ(load.voices[0].ID, kept.ID);
  for (const std::string& name : Entries(voices_)) EXPECT_FALSE(name.starts_with(".piper-")) << name;
  EXPECT_TRUE(InstallImportedPiperVoice(root_, model, json));
}

TEST_F(PiperImportTest, EnginesRefuseAStoredModelThatWasAltered) {
  const Voice v = Install("v", Config())[0];
  std::string bytes = testing::ReadFile(Storage(v) / "model.onnx");
  bytes[bytes.find(onnx::kWeightBytes)] = 'X';
  testing::WriteFile(Storage(v) / "model.onnx", bytes);

  int loads = 0;
  SherpaModelLoader loader = [&](const sherpa::OfflineTtsSpec&)
      -> base::Result<std::unique_ptr<SherpaVoiceModel>> {
    ++loads;
    return base::Failf("not reached");
  };
  SherpaTTS sherpa(nullptr, Storage(v), v, loader);
  EXPECT_EQ(sherpa.Start().Message(),
            "verify imported Piper voice: stored Piper model checksum does not match its manifest");
  EXPECT_EQ(loads, 0);  // the runtime never saw the model

  PiperCLI piper(nullptr, "/bin/true", Storage(v) / "model.onnx", 22050);
  EXPECT_EQ(piper.Start().Message(),
            "verify imported Piper voice: stored Piper model checksum does not match its manifest");
}

// The model is read by the program at every utterance, so it is checked again before each run:
// one altered after the engine started never reaches the program.
TEST_F(PiperImportTest, PiperChecksTheStoredModelBeforeEveryRun) {
  const Voice v = Install("v", Config())[0];
  const fs::path runs = dir_ / "runs";
  const ombrel::testing::ScopedEnv count("FAKE_PIPER_RUNS", runs.c_str());
  const ombrel::testing::ScopedEnv mode("FAKE_PIPER_MODE", "ok");
  PiperCLI piper(nullptr, fs::path(OMBREL_BINARY_DIR) / "tests" / "fake_piper",
                 Storage(v) / "model.onnx", 22050);
  ASSERT_FALSE(piper.Start());
  ASSERT_TRUE(piper.Synthesize("Hi", v.ID));
  EXPECT_EQ(testing::ReadFile(runs), "run\n");

  std::string bytes = testing::ReadFile(Storage(v) / "model.onnx");
  bytes[bytes.find(onnx::kWeightBytes)] = 'X';
  testing::WriteFile(Storage(v) / "model.onnx", bytes);
  auto refused = piper.Synthesize("Hi", v.ID);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "verify imported Piper voice: stored Piper model checksum does not match its manifest");
  EXPECT_EQ(testing::ReadFile(runs), "run\n");  // the program did not run
}

}  // namespace
}  // namespace ombrel::tts
