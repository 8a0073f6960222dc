#include "engine/models/model_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/formats/json_encoder.h"
#include "testing/test_models.h"
#include "testing/test_support.h"

namespace ombrel::models {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kProcessorCDir[] = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8";
const std::vector<std::string> kProcessorCFiles{"encoder.int8.onnx", "decoder.int8.onnx",
                                                "joiner.int8.onnx", "tokens.txt"};

void Touch(const fs::path& p, const std::string& content = "x") {
  fs::create_directories(p.parent_path());
  testing::WriteFile(p, content);
}

std::vector<std::string> Entries(const std::string& dir, const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back("stt/" + dir + "/" + f);
  return out;
}

// A voice catalogue with one Piper voice, one imported voice stored under another name and one
// voice of every engine that needs no files.
VoiceLookup FakeVoices() {
  static const std::map<std::string, VoiceConfig> voices = [] {
    std::map<std::string, VoiceConfig> v;
    v["piper-amy-medium"] = {.ID = "piper-amy-medium", .Engine = "piper",
                             .ModelFile = "amy.onnx", .ModelConfigFile = "amy.onnx.json"};
    v["piper-user-bob"] = {.ID = "piper-user-bob", .Engine = "piper", .ModelFile = "bob.onnx",
                           .DataDir = "espeak-ng-data", .StorageID = "piper-user-0123"};
    for (const char* e : {"sapi", "tone", "silent", "openrouter"}) {
      v[std::string(e) + "-voice"] = {.ID = std::string(e) + "-voice", .Engine = e};
    }
    return v;
  }();
  return [](std::string_view id) -> std::optional<VoiceConfig> {
    auto it = voices.find(std::string(id));
    if (it == voices.end()) return std::nullopt;
    return it->second;
  };
}

class ModelManagerTest : public ::testing::Test {
 protected:
  fs::path bundled() const { return dir_ / "bundled"; }
  fs::path user() const { return dir_ / "user"; }
  ModelManager manager() const { return ModelManager(bundled(), user(), FakeVoices()); }
  void Processor(const fs::path& root, const std::string& dir,
                 const std::vector<std::string>& files) {
    fs::create_directories(root / "stt" / dir);
    for (const auto& f : files) Touch(root / "stt" / dir / f);
  }
  testing::TempDir dir_;
};

TEST_F(ModelManagerTest, ProcessorStatusPrefersACompleteFolderProgramRootFirst) {
  const std::vector<std::string> all = kProcessorCFiles;
  const std::vector<std::string> three(all.begin(), all.begin() + 3);
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> in_bundled, in_user;  // nullopt: no folder
    std::string source;
    bool installed;
    std::vector<std::string> missing;
  } cases[] = {
      {"complete in both: the program's root wins", all, all, "bundled", true, {}},
      {"incomplete in the program's root, complete in the user's", three, all, "user", true, {}},
      {"incomplete in the program's root, absent in the user's", three, std::nullopt, "bundled",
       false, Entries(kProcessorCDir, {"tokens.txt"})},
      {"absent in the program's root, incomplete in the user's", std::nullopt,
       std::vector<std::string>{}, "user", false, Entries(kProcessorCDir, all)},
      {"absent in both", std::nullopt, std::nullopt, "", false, Entries(kProcessorCDir, all)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundled());
    fs::remove_all(user());
    if (c.in_bundled) Processor(bundled(), kProcessorCDir, *c.in_bundled);
    if (c.in_user) Processor(user(), kProcessorCDir, *c.in_user);
    STTProcessorStatus s = manager().CheckSTTProcessorWithValidator("processor-c");
    EXPECT_EQ(s.ID, "processor-c");
    EXPECT_EQ(s.Source, c.source);
    EXPECT_EQ(s.Installed, c.installed);
    EXPECT_EQ(s.Missing, c.missing);
    const fs::path judged = (c.source == "user" ? user() : bundled()) / "stt" / kProcessorCDir;
    EXPECT_EQ(s.ModelDir, judged.string());
  }
}

TEST_F(ModelManagerTest, EmptyFilesFoldersAndRejectedFilesAreMissing) {
  Processor(bundled(), kProcessorCDir, {"joiner.int8.onnx", "tokens.txt"});
  Touch(bundled() / "stt" / kProcessorCDir / "encoder.int8.onnx", "");
  fs::create_directories(bundled() / "stt" / kProcessorCDir / "decoder.int8.onnx");
  EXPECT_EQ(manager().CheckSTTProcessorWithValidator("processor-c").Missing,
            Entries(kProcessorCDir, {"encoder.int8.onnx", "decoder.int8.onnx"}));

  fs::remove_all(bundled());
  Processor(bundled(), kProcessorCDir, kProcessorCFiles);
  std::vector<fs::path> seen;
  auto reject_joiner = [&](const fs::path& p) {
    seen.push_back(p);
    return p.filename() == "joiner.int8.onnx" ? base::Error::New("corrupt") : base::Error{};
  };
  STTProcessorStatus s = manager().CheckSTTProcessorWithValidator("processor-c", reject_joiner);
  EXPECT_FALSE(s.Installed);
  EXPECT_EQ(s.Missing, Entries(kProcessorCDir, {"joiner.int8.onnx"}));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], bundled() / "stt" / kProcessorCDir / "encoder.int8.onnx");
}

TEST_F(ModelManagerTest, ProcessorIDsResolveThroughTheAliases) {
  EXPECT_EQ(manager().CheckSTTProcessorWithValidator("no-such-processor").ID, "processor-c");
  STTProcessorStatus a = manager().CheckSTTProcessorWithValidator("zipformer-streaming");
  EXPECT_EQ(a.ID, "processor-a");
  EXPECT_EQ(a.ModelDir,
            (bundled() / "stt/sherpa-onnx-streaming-zipformer-en-20M-2023-02-17").string());
}

TEST_F(ModelManagerTest, TheSyntheticModelRootIsCompleteForTheLocator) {
  testing::TestModelPaths m;
  ASSERT_TRUE(testing::GetTestModels(&m));
  ModelManager mm(m.root, user(), FakeVoices());
  std::vector<std::string> ids;
  for (const auto& s : mm.ListSTTProcessorsWithValidator()) {
    ids.push_back(s.ID);
    EXPECT_TRUE(s.Installed) << s.ID;
    EXPECT_EQ(s.Source, "bundled");
  }
  EXPECT_THAT(ids, ElementsAre("processor-a", "processor-b", "processor-c", "processor-d",
                               "processor-e"));
  for (const char* candidate : {"candidate-whisper-tiny", "candidate-whisper-base"}) {
    EXPECT_TRUE(mm.CheckSTTProcessorWithValidator(candidate).Installed) << candidate;
  }
  EXPECT_EQ(mm.GetVADModelPath(), m.vad_model);
  EXPECT_EQ(mm.GetKWSModelDir(), m.kws_dir);
  EXPECT_TRUE(fs::exists(m.kws_dir / kKWSPhoneDictionary));
  EXPECT_EQ(mm.CheckSTTProcessorWithValidator("processor-a").ModelDir, m.streaming_dir.string());
  EXPECT_EQ(mm.CheckSTTProcessorWithValidator("processor-c").ModelDir, m.nemo_dir.string());
  EXPECT_EQ(mm.CheckSTTProcessorWithValidator("processor-d").ModelDir, m.whisper_dir.string());
  // Only the voice is missing from the start-up report.
  EXPECT_THAT(mm.CheckModels(""), ElementsAre("tts/piper-amy-medium/amy.onnx",
                                              "tts/piper-amy-medium/amy.onnx.json"));
}

TEST_F(ModelManagerTest, StartUpReportListsWhatIsMissingInOrder) {
  EXPECT_THAT(manager().CheckModels(""),
              ElementsAre("vad/silero_vad.onnx", "stt/" + std::string(kProcessorCDir) +
                                                     "/encoder.int8.onnx",
                          "stt/" + std::string(kProcessorCDir) + "/decoder.int8.onnx",
                          "stt/" + std::string(kProcessorCDir) + "/joiner.int8.onnx",
                          "stt/" + std::string(kProcessorCDir) + "/tokens.txt",
                          "tts/piper-amy-medium/amy.onnx", "tts/piper-amy-medium/amy.onnx.json",
                          "kws/<model-dir>/encoder-epoch-13-avg-2-chunk-16-left-64.onnx"));

  // The voice-activity model in the user root, the rest below the program's; keyword files
  // only half there, zero-byte ones counting as present.
  Touch(user() / "vad/silero_vad.onnx");
  Processor(bundled(), kProcessorCDir, kProcessorCFiles);
  Touch(bundled() / "tts/piper-amy-medium/amy.onnx", "");
  Touch(bundled() / "tts/piper-amy-medium/amy.onnx.json");
  Touch(bundled() / "kws/some-model/encoder-epoch-13-avg-2-chunk-16-left-64.onnx", "");
  Touch(bundled() / "kws/some-model/tokens.txt");
  EXPECT_THAT(manager().CheckModels(""),
              ElementsAre("kws/*/decoder-epoch-13-avg-2-chunk-16-left-64.onnx",
                          "kws/*/joiner-epoch-13-avg-2-chunk-16-left-64.onnx"));
  EXPECT_THAT(manager().CheckModels("sapi-voice"),
              ElementsAre("kws/*/decoder-epoch-13-avg-2-chunk-16-left-64.onnx",
                          "kws/*/joiner-epoch-13-avg-2-chunk-16-left-64.onnx"));
  EXPECT_THAT(manager().CheckModels("nobody"),
              ElementsAre("tts/voice-not-found/nobody",
                          "kws/*/decoder-epoch-13-avg-2-chunk-16-left-64.onnx",
                          "kws/*/joiner-epoch-13-avg-2-chunk-16-left-64.onnx"));
}

TEST_F(ModelManagerTest, KeywordModelIsTheFirstSubfolderByName) {
  EXPECT_EQ(manager().GetKWSModelDir(), bundled() / "kws");
  Touch(bundled() / "kws/loose-file.onnx");
  EXPECT_EQ(manager().GetKWSModelDir(), bundled() / "kws");
  EXPECT_THAT(manager().CheckModels("sapi-voice"),
              ::testing::Contains("kws/<model-dir>/encoder-epoch-13-avg-2-chunk-16-left-64.onnx"));
  fs::create_directories(user() / "kws/a-user-model");
  EXPECT_EQ(manager().GetKWSModelDir(), user() / "kws/a-user-model");
  fs::create_directories(bundled() / "kws/b-model");
  fs::create_directories(bundled() / "kws/B-model");
  fs::create_directories(bundled() / "kws/c-model");
  EXPECT_EQ(manager().GetKWSModelDir(), bundled() / "kws/B-model");
}

TEST_F(ModelManagerTest, VoiceActivityModelPathFallsBackToTheUserRootUntested) {
  EXPECT_EQ(manager().GetVADModelPath(), user() / "vad/silero_vad.onnx");
  Touch(bundled() / "vad/silero_vad.onnx", "");
  EXPECT_EQ(manager().GetVADModelPath(), bundled() / "vad/silero_vad.onnx");
}

TEST_F(ModelManagerTest, VoiceStatusAndMissingFiles) {
  const ModelManager mm = manager();
  for (const char* id : {"sapi-voice", "tone-voice", "silent-voice", "openrouter-voice"}) {
    EXPECT_THAT(mm.CheckVoiceModel(id), IsEmpty()) << id;
    VoiceModelStatus s = mm.CheckVoiceModelStatus(*FakeVoices()(id));
    EXPECT_EQ(s.Source, "external");
    EXPECT_TRUE(s.Installed);
    EXPECT_EQ(s.VoiceDir, "");
  }
  EXPECT_THAT(mm.CheckVoiceModel("nobody"), ElementsAre("voice-not-found/nobody"));

  // An imported voice lives in the folder of its storage ID; entries name its voice ID.
  const VoiceConfig bob = *FakeVoices()("piper-user-bob");
  VoiceModelStatus s = mm.CheckVoiceModelStatus(bob);
  EXPECT_FALSE(s.Installed);
  EXPECT_EQ(s.Source, "");
  EXPECT_EQ(s.VoiceDir, (bundled() / "tts/piper-user-0123").string());
  EXPECT_THAT(s.Missing, ElementsAre("tts/piper-user-bob/bob.onnx",
                                     "tts/piper-user-bob/espeak-ng-data"));
  EXPECT_THAT(mm.CheckVoiceModel("piper-user-bob"), ElementsAre("tts/piper-user-bob/bob.onnx"));

  Touch(user() / "tts/piper-user-0123/bob.onnx");
  s = mm.CheckVoiceModelStatus(bob);
  EXPECT_EQ(s.Source, "user");
  EXPECT_THAT(s.Missing, ElementsAre("tts/piper-user-bob/espeak-ng-data"));
  EXPECT_EQ(mm.GetTTSVoiceDir("piper-user-bob"), user() / "tts/piper-user-0123");
  EXPECT_THAT(mm.CheckVoiceModel("piper-user-bob"), IsEmpty());

  fs::create_directories(user() / "tts/piper-user-0123/espeak-ng-data");
  s = mm.CheckVoiceModelStatus(bob);
  EXPECT_TRUE(s.Installed);
  EXPECT_THAT(s.Missing, IsEmpty());
  EXPECT_EQ(s.VoiceDir, (user() / "tts/piper-user-0123").string());
}

TEST_F(ModelManagerTest, StatusJsonUsesTheDisplayKeys) {
  base::JsonWriter w;
  WriteJson(w, STTProcessorStatus{"processor-c", "/m/stt/x", "", false, {"stt/x/tokens.txt"}});
  EXPECT_EQ(*w.Finish(),
            R"({"id":"processor-c","modelDir":"/m/stt/x","source":"","installed":false,)"
            R"("missing":["stt/x/tokens.txt"]})");
  base::JsonWriter v;
  WriteJson(v, VoiceModelStatus{"sapi-voice", "", "external", true, {}});
  EXPECT_EQ(*v.Finish(),
            R"({"id":"sapi-voice","voiceDir":"","source":"external","installed":true,)"
            R"("missing":[]})");
}

TEST_F(ModelManagerTest, EnsureDirectoriesCreatesTheUserFoldersOnly) {
  const mode_t old = ::umask(022);
  EXPECT_FALSE(manager().EnsureDirectories());
  ::umask(old);
  for (const char* kind : {"vad", "stt", "tts", "kws"}) {
    struct stat st {};
    ASSERT_EQ(::stat((user() / kind).c_str(), &st), 0) << kind;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << kind;
  }
  EXPECT_FALSE(fs::exists(bundled()));
  EXPECT_FALSE(manager().EnsureDirectories());  // again: nothing to do

  testing::TempDir other;
  Touch(other / "user/vad");  // a file where the first folder should go
  base::Error err = ModelManager(bundled(), other / "user").EnsureDirectories();
  EXPECT_THAT(err.Message(), ::testing::StartsWith("create vad dir: "));
}

TEST_F(ModelManagerTest, ProgramRootComesFromTheResolvedExecutableNeverTheWorkingFolder) {
  const fs::path install = dir_ / "prefix/libexec/ombrel";
  Touch(install / "ombrel");
  fs::create_directories(dir_ / "links");
  fs::create_symlink(install / "ombrel", dir_ / "links/ombrel");
  const fs::path exe = dir_ / "links/ombrel";
  // A working folder that looks like a development tree is never taken: what it holds would
  // be run (a voice folder's "piper").
  const fs::path was = fs::current_path();
  fs::create_directories(dir_ / "work/build/bin/models");
  fs::current_path(dir_ / "work");
  auto running = NewModelManager({});
  ASSERT_TRUE(running) << running.error().Message();
  EXPECT_NE(running->BundledDir(), dir_ / "work/build/bin/models");
  EXPECT_NE(running->BundledDir(), fs::path("build/bin/models"));

  // Nothing anywhere: the missing folder beside the resolved executable stays.
  EXPECT_EQ(BundledModelRoot(exe), install / "models");
  // The models an older release left in the prefix's data folder are never this program's: an
  // update replaces the program's folder, and the models must come with it.
  fs::create_directories(dir_ / "prefix/share/ombrel/models");
  EXPECT_EQ(BundledModelRoot(exe), install / "models");
  fs::create_directories(install / "models");
  EXPECT_EQ(BundledModelRoot(exe), install / "models");
  // An executable path that does not resolve (deleted, run from memory): no program root.
  EXPECT_EQ(BundledModelRoot(dir_ / "gone/ombrel"), fs::path());
  EXPECT_EQ(BundledModelRoot("/memfd:ombrel-dev"), fs::path());
  // A relative root is not taken either: every path the locator gives is below the user root.
  fs::create_directories(dir_ / "work/models/tts/piper-amy-medium");
  fs::create_directories(dir_ / "work/models/kws/model");
  Touch(dir_ / "work/models/vad" / kVADModelFile);
  for (const fs::path& root : {fs::path("models"), fs::path()}) {
    ModelManager rootless(root, dir_ / "user", FakeVoices());
    EXPECT_EQ(rootless.BundledDir(), fs::path());
    EXPECT_EQ(rootless.GetVADModelPath(), dir_ / "user/vad" / kVADModelFile);
    EXPECT_EQ(rootless.GetKWSModelDir(), dir_ / "user/kws");
    EXPECT_EQ(rootless.GetTTSVoiceDir("piper-amy-medium"), dir_ / "user/tts/piper-amy-medium");
    EXPECT_EQ(rootless.CheckSTTProcessorWithValidator("processor-c").ModelDir,
              (dir_ / "user/stt" / kProcessorCDir).string());
    auto amy = FakeVoices()("piper-amy-medium");
    EXPECT_EQ(rootless.CheckVoiceModelStatus(*amy).VoiceDir,
              (dir_ / "user/tts/piper-amy-medium").string());
    EXPECT_THAT(rootless.CheckModels("piper-amy-medium"),
                ::testing::Contains(std::string("vad/") + kVADModelFile));
  }
  fs::current_path(was);
}

TEST_F(ModelManagerTest, NewModelManagerUsesTheConfigurationFolder) {
  {
    ombrel::testing::ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path().c_str());
    auto mm = NewModelManager({});
    ASSERT_TRUE(mm.has_value()) << mm.error().Message();
    EXPECT_EQ(mm->UserDir(), dir_ / "ombrel/models");
    EXPECT_EQ(mm->BundledDir().filename(), "models");
  }
  ombrel::testing::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ombrel::testing::ScopedEnv home("HOME", nullptr);
  auto mm = NewModelManager({});
  ASSERT_FALSE(mm.has_value());
  EXPECT_THAT(mm.error().Message(), ::testing::StartsWith("get user config dir: "));
}

}  // namespace
}  // namespace ombrel::models
