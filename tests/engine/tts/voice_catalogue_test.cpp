#include "engine/tts/voices/voice_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/formats/json_encoder.h"
#include "engine/tts/voices/imported_voices.h"

namespace ombrel::tts {
namespace {

using ::testing::ElementsAre;

const std::string kStorage = "piper-user-" + std::string(64, 'a');

Voice Imported(const std::string& id, const std::string& storage = kStorage) {
  Voice v;
  v.ID = id;
  v.Engine = "piper";
  v.StorageID = storage;
  v.UserImported = true;
  v.Languages = {"en-US"};
  return v;
}

class VoiceCatalogueTest : public ::testing::Test {
 protected:
  void TearDown() override { replaceImportedVoices({}); }
};

TEST_F(VoiceCatalogueTest, BuiltInRowsInOrderWithTheirCounts) {
  const std::vector<Voice> all = GetAllVoices();
  ASSERT_EQ(all.size(), kBuiltInVoiceCount);
  EXPECT_EQ(all[0].ID, kDefaultVoiceID);
  EXPECT_EQ(all[0].ModelFile, "en_US-amy-medium.onnx");
  EXPECT_EQ(all[0].ModelConfigFile, "en_US-amy-medium.onnx.json");
  EXPECT_THAT(all[0].Languages, ElementsAre("en-US"));

  std::map<std::string, int> engines;
  std::set<std::string> ids;
  for (const Voice& v : all) {
    ++engines[v.Engine];
    EXPECT_TRUE(ids.insert(v.ID).second) << v.ID;
    EXPECT_TRUE(v.PreviewURL.empty());
  }
  EXPECT_EQ(engines, (std::map<std::string, int>{{"piper", 6}, {"kokoro", 9}, {"sapi", 1},
                                                 {"silent", 1}, {"tone", 1}, {"openrouter", 5}}));
  const Voice& low = all[5];
  EXPECT_EQ(low.ID, "piper-carlfm-x-low");
  EXPECT_EQ(low.ModelFile, "es_ES-carlfm-x_low.onnx");
  EXPECT_EQ(low.SampleRate, 16000);
  EXPECT_THAT(low.Name, ::testing::EndsWith(" (Low quality)"));
  EXPECT_EQ(all[1].NoticeFile, "THIRD_PARTY_NOTICES.txt");
  EXPECT_EQ(all[4].NoticeFile, "THIRD_PARTY_NOTICES.txt");
  EXPECT_EQ(all[0].NoticeFile, "");

  // Kokoro rows: one shared 44-speaker model; a name that serves two languages says which.
  const std::vector<int> speakers{3, 16, 28, 29, 30, 35, 36, 42, 43};
  for (size_t i = 0; i < 9; ++i) {
    const Voice& k = all[6 + i];
    EXPECT_EQ(k.SpeakerID, speakers[i]);
    EXPECT_EQ(k.StorageID, "kokoro-multi-lang-v1_0");
    EXPECT_EQ(k.AssetID, "voice:kokoro-multi-lang-v1_0");
    EXPECT_EQ(k.SpeakerCount, 44);
    EXPECT_EQ(k.SampleRate, 24000);
    EXPECT_EQ(k.ImplementationVersion.size(), 64u);
    EXPECT_EQ(k.ImplementationVersion, all[6].ImplementationVersion);
  }
  EXPECT_EQ(all[8].Name, "Dora (Spanish)");
  EXPECT_EQ(all[13].Name, "Dora (Portuguese)");
  EXPECT_EQ(all[8].ID.substr(0, 10), "kokoro-ef-");

  EXPECT_EQ(all[15].ID, "sapi-default");
  EXPECT_EQ(all[15].Name, "Windows System");
  EXPECT_EQ(all[16].ID, "silent");
  EXPECT_EQ(all[17].ID, "tone-only");
  EXPECT_THAT(all[17].Languages, ElementsAre("en", "fr", "es", "de", "it", "pt"));
  EXPECT_THAT(all[22].Languages, ElementsAre("en"));
  for (size_t i = 18; i < 23; ++i) {
    EXPECT_EQ(all[i].ID.rfind("ombrel-", 0), 0u);
    EXPECT_EQ(all[i].ImplementationVersion, "1");
  }
  // Piper versions are two digests.
  EXPECT_EQ(all[0].ImplementationVersion.size(), 129u);
  EXPECT_EQ(all[0].ImplementationVersion[64], ':');
}

TEST_F(VoiceCatalogueTest, CallersGetCopies) {
  std::vector<Voice> first = GetAllVoices();
  first[17].Languages.clear();
  first[0].Name = "changed";
  const std::vector<Voice> again = GetAllVoices();
  EXPECT_EQ(again[17].Languages.size(), 6u);
  EXPECT_EQ(again[0].Name, "Amy");
}

TEST_F(VoiceCatalogueTest, ImportedVoiceIDForms) {
  EXPECT_TRUE(isImportedPiperStorageID(kStorage));
  EXPECT_FALSE(isImportedPiperStorageID("piper-user-" + std::string(64, 'A')));
  EXPECT_FALSE(isImportedPiperStorageID("piper-user-" + std::string(63, 'a')));
  for (const std::string ok : {"-s0", "-s255", "-s007", "-s+3", "-s-0"}) {
    EXPECT_TRUE(isImportedPiperVoiceID(kStorage + ok)) << ok;
  }
  for (const std::string bad : {"", "-s", "-s256", "-s-1", "-sx", "-s1x", "-s 1", "-s99999999999999999999"}) {
    EXPECT_FALSE(isImportedPiperVoiceID(kStorage + bad)) << bad;
  }
}

TEST_F(VoiceCatalogueTest, OnlyImportedRecordsOfTheImportedFormAreRegistered) {
  Voice unmarked = Imported(kStorage + "-s1");
  unmarked.UserImported = false;
  registerImportedVoices({Imported(kStorage + "-s2"), Imported(kStorage + "-s0"), unmarked,
                          Imported(kStorage), Imported(kStorage + "-s256")});
  std::vector<Voice> all = GetAllVoices();
  ASSERT_EQ(all.size(), kBuiltInVoiceCount + 2);
  EXPECT_EQ(all[23].ID, kStorage + "-s0");  // sorted by ID
  EXPECT_EQ(all[24].ID, kStorage + "-s2");
  EXPECT_TRUE(IsImportedPiperVoice("  " + kStorage + "-s2\t"));
  EXPECT_FALSE(IsImportedPiperVoice(kStorage + "-s1"));
  ASSERT_TRUE(GetVoice(kStorage + "-s0"));
  EXPECT_EQ(GetVoice("tone-only")->Engine, "tone");

  const std::string other = "piper-user-" + std::string(64, 'b');
  registerImportedVoices({Imported(other + "-s0", other)});
  unregisterImportedStorage(kStorage);  // every speaker of one import leaves together
  all = GetAllVoices();
  ASSERT_EQ(all.size(), kBuiltInVoiceCount + 1);
  EXPECT_EQ(all.back().ID, other + "-s0");
  replaceImportedVoices({Imported(kStorage + "-s5")});
  EXPECT_FALSE(importedVoiceByID(other + "-s0"));
  EXPECT_TRUE(importedVoiceByID(kStorage + "-s5"));
}

TEST_F(VoiceCatalogueTest, PreviewLocaleAndText) {
  const Voice spanish = *GetVoice("kokoro-ef-dora");
  EXPECT_EQ(VoicePreviewLocale(&spanish, ""), "es-ES");
  EXPECT_EQ(VoicePreviewTextForLanguage(&spanish, ""), "Sistema inicializado, esperando tus órdenes");
  EXPECT_EQ(VoicePreviewLocale(&spanish, "de"), "de-DE");
  EXPECT_EQ(VoicePreviewTextForLanguage(&spanish, "de"), "System initialisiert, bereit für Befehle");
  EXPECT_EQ(VoicePreviewLocale(&spanish, "xx"), "en-US");
  EXPECT_EQ(VoicePreviewTextForLanguage(&spanish, "xx"),
            "System initialized, standing by for commands");
  const Voice silent = *GetVoice("silent");
  EXPECT_EQ(VoicePreviewLocale(&silent, "  "), "en-US");
  EXPECT_EQ(VoicePreviewLocale(nullptr, ""), "en-US");
  const Voice british = *GetVoice("piper-alba-medium");
  EXPECT_EQ(VoicePreviewLocale(&british, ""), "en-US");  // the catalogue's English locale
}

TEST_F(VoiceCatalogueTest, ImplementationSignatures) {
  Voice piper = Imported(kStorage + "-s0");
  piper.ImplementationVersion = " abc ";
  EXPECT_EQ(VoiceImplementationSignature(&piper), "voice:" + piper.ID + ":piper:abc:speaker:0");
  piper.ImplementationVersion = "";
  piper.ModelFile = "model.onnx";
  piper.SpeakerID = 4;
  EXPECT_EQ(VoiceImplementationSignature(&piper), "voice:" + piper.ID + ":piper:model.onnx:speaker:4");
  piper.ModelFile = " ";
  EXPECT_EQ(VoiceImplementationSignature(&piper), "");
  const Voice cloud = GetAllVoices()[18];
  EXPECT_EQ(VoiceImplementationSignature(&cloud), "voice:" + cloud.ID + ":1");
  const Voice windows = *GetVoice("sapi-default");
  EXPECT_EQ(VoiceImplementationSignature(&windows), "");
  EXPECT_EQ(VoiceImplementationSignature(nullptr), "");
  const Voice kokoro = *GetVoice("kokoro-am-michael");
  EXPECT_EQ(VoiceImplementationSignature(&kokoro),
            "voice:kokoro-am-michael:kokoro:" + kokoro.ImplementationVersion + ":speaker:16");
}

TEST_F(VoiceCatalogueTest, JSONKeepsTheConfigurationAtTheTopLevel) {
  base::JsonWriter w;
  WriteJson(w, *GetVoice("tone-only"));
  EXPECT_EQ(*w.Finish(),
            R"({"id":"tone-only","engine":"tone","modelFile":"","modelConfigFile":"",)"
            R"("tokensFile":"","dataDir":"","vocoderFile":"","voicesFile":"","lexiconFile":"",)"
            R"("noticeFile":"","language":"","sampleRate":16000,"implementationVersion":"",)"
            R"("name":"Tone","gender":"neutral","description":"Brief confirmation tone",)"
            R"("previewUrl":"","languages":["en","fr","es","de","it","pt"]})");
  base::JsonWriter w2;
  Voice imported = Imported(kStorage + "-s1");
  imported.SpeakerID = 1;
  WriteJson(w2, imported);
  const std::string text = *w2.Finish();
  EXPECT_THAT(text, ::testing::HasSubstr(R"("speakerId":1,)"));
  EXPECT_THAT(text, ::testing::EndsWith(R"("userImported":true})"));
  Voice back;
  ASSERT_FALSE(ReadJson(nlohmann::json::parse(text), back));
  EXPECT_EQ(back.ID, imported.ID);
  EXPECT_TRUE(back.UserImported);
  EXPECT_EQ(back.SpeakerID, 1);
}

}  // namespace
}  // namespace ombrel::tts
