#include "app/assets/asset_settings.h"

#include "base/text/trim.h"
#include "engine/stt/processor_catalogue.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {

assets::Preferences assetPreferencesFromSettings(const Settings* s) {
  if (!s) return {true, true, ""};
  assets::Preferences p;
  p.AutoDownloadVoices = s->Version == 0 || s->Assets.AutoDownloadVoices;
  p.AutoDownloadProcessors = s->Version == 0 || s->Assets.AutoDownloadProcessors;
  p.ActiveSTTProcessor = stt::EffectiveProcessorID(s->Engine.STTModel, s->Engine.PerformanceMode);
  return p;
}

std::string modelAssetIDForVoice(std::string_view voice_id) {
  if (std::optional<tts::Voice> v = tts::GetVoice(voice_id)) {
    if (auto asset = base::TrimUnicodeSpace(v->AssetID); !asset.empty()) return std::string(asset);
  }
  return assets::VoiceAssetID(voice_id);
}

std::set<std::string> protectedAssetIDs(const Settings* s, const std::vector<std::string>& profile_voice_ids) {
  std::set<std::string> out;
  for (const std::string& v : profile_voice_ids) {
    if (auto t = base::TrimUnicodeSpace(v); !t.empty()) out.insert(modelAssetIDForVoice(t));
  }
  if (s) {
    if (auto t = base::TrimUnicodeSpace(s->Voice.VoiceID); !t.empty()) out.insert(modelAssetIDForVoice(t));
    out.insert(assets::STTProcessorAssetID(stt::EffectiveProcessorID(s->Engine.STTModel, s->Engine.PerformanceMode)));
  }
  out.insert(modelAssetIDForVoice(kDefaultVoiceID));
  return out;
}

}  // namespace ombrel::app
