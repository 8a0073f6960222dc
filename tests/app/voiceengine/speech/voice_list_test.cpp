// The voice list's records and the locale rules of previews and tests.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

nlohmann::json Record(const nlohmann::json& list, const std::string& id) {
  for (const auto& v : list) {
    if (v["id"] == id) return v;
  }
  return nullptr;
}

void Install(const fs::path& root, const tts::Voice& v) {
  const fs::path dir = root / "tts" / (v.StorageID.empty() ? v.ID : v.StorageID);
  fs::create_directories(dir);
  for (const std::string* f : {&v.ModelFile, &v.ModelConfigFile, &v.TokensFile, &v.VoicesFile, &v.LexiconFile,
                               &v.VocoderFile}) {
    // Of plausible size and header: the list calls a voice with damaged files not installed.
    if (f->empty()) continue;
    std::string bytes(f->ends_with(".onnx") ? 204800 : 10, 'x');
    bytes[0] = f->ends_with(".json") ? '{' : 0x08;
    std::ofstream(dir / *f, std::ios::binary) << bytes;
  }
  if (!v.DataDir.empty()) fs::create_directories(dir / v.DataDir);
}

class VoiceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoiceEngineServiceTestPeer::resources(f_.svc).modelManager = std::make_shared<models::ModelManager>(f_.dir.path() / "bundled", f_.dir.path() / "user");
  }
  vetest::ServiceFixture f_;
};

TEST_F(VoiceListTest, CatalogueOrderAndExternalVoices) {
  const nlohmann::json list = f_.svc.GetVoices();
  ASSERT_EQ(list.size(), tts::kBuiltInVoiceCount);
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]["id"], tts::BuiltInVoices()[i].ID);
  const nlohmann::json sapi = Record(list, "sapi-default");
  EXPECT_EQ(sapi["installed"], true);
  EXPECT_EQ(sapi["installSource"], "external");
  EXPECT_EQ(sapi["assetState"], "downloaded");
  EXPECT_EQ(sapi["removable"], false);
  EXPECT_TRUE(sapi["missing"].is_null());
  EXPECT_EQ(sapi.size(), 18u);  // every key, always
  EXPECT_EQ(sapi["speaksWithSystemVoice"], false);
  EXPECT_EQ(sapi["speechNote"], "");
  EXPECT_EQ(sapi["assetId"], "");
  EXPECT_EQ(Record(list, tts::kDefaultVoiceID)["assetId"], "voice:piper-amy-medium");
  for (const auto& v : list) EXPECT_TRUE(v["languages"].is_array()) << v["id"];
}

TEST_F(VoiceListTest, ModelVoiceByWhereItsFilesAre) {
  const tts::Voice amy = *tts::GetVoice(tts::kDefaultVoiceID);
  nlohmann::json rec = Record(f_.svc.GetVoices(), amy.ID);
  EXPECT_EQ(rec["installed"], false);
  EXPECT_EQ(rec["assetState"], "missing");
  EXPECT_EQ(rec["installSource"], "none");
  ASSERT_TRUE(rec["missing"].is_array());
  EXPECT_FALSE(rec["missing"].empty());

  Install(f_.dir.path() / "user", amy);
  rec = Record(f_.svc.GetVoices(), amy.ID);
  EXPECT_EQ(rec["installed"], true);
  EXPECT_EQ(rec["installSource"], "user");
  EXPECT_EQ(rec["removable"], true);
  EXPECT_TRUE(rec["missing"].is_null());

  Install(f_.dir.path() / "bundled", amy);
  rec = Record(f_.svc.GetVoices(), amy.ID);
  EXPECT_EQ(rec["installSource"], "bundled");
  EXPECT_EQ(rec["removable"], false);
}

TEST_F(VoiceListTest, ResponseLocaleRules) {
  auto settings = std::make_shared<SettingsService>();
  settings->startup(base::Context::Background(), f_.dir.path() / "config");
  Settings s = settings->GetSettings();
  s.Engine.Language = "fr";
  ASSERT_FALSE(settings->UpdateSettings(s));
  VoiceEngineServiceTestPeer::wiring(f_.svc).settingsService = settings;
  EXPECT_EQ(*VoiceEngineServiceTestPeer::responseLocaleForPreview(f_.svc, "   "), "fr-FR");  // the global response locale
  EXPECT_EQ(VoiceEngineServiceTestPeer::responseLocaleForPreview(f_.svc, "xx").error().Message(), "unsupported response language \"xx\"");
  EXPECT_EQ(*VoiceEngineServiceTestPeer::responseLocaleForPreview(f_.svc, "de_AT"), "de-DE");
  EXPECT_EQ(*VoiceEngineServiceTestPeer::responseLocaleForPreview(f_.svc, "fr-CA"), "fr-FR");
  EXPECT_EQ(*VoiceEngineServiceTestPeer::responseLocaleForPreview(f_.svc, "PT_br"), "pt-BR");
  EXPECT_EQ(f_.svc.selectedSpeechLocale(), "fr-FR");
}

TEST_F(VoiceListTest, ContextLocalesFallBack) {
  const base::Context bg = base::Context::Background();
  EXPECT_EQ(ServiceSpeech::previewSpeechLocaleFromContext(&bg, "es"), "es-ES");
  EXPECT_EQ(ServiceSpeech::previewSpeechLocaleFromContext(nullptr, "xx"), "en-US");
  base::Context ctx = ServiceSpeech::withPreviewSpeechLocale(bg, "de");
  ctx = ServiceSpeech::withPreviewResponseLocale(ctx, "it_IT");
  EXPECT_EQ(ServiceSpeech::previewSpeechLocaleFromContext(&ctx, "fr"), "de-DE");
  EXPECT_EQ(ServiceSpeech::previewResponseLocaleFromContext(&ctx, "fr"), "it-IT");
  // A tag outside the catalogue is stored as the default locale.
  base::Context other = ServiceSpeech::withPreviewResponseLocale(bg, "klingon");
  EXPECT_EQ(ServiceSpeech::previewResponseLocaleFromContext(&other, "fr"), "en-US");
}

}  // namespace
}  // namespace ombrel::app
