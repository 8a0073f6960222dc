#include "app/assets/asset_settings.h"

#include "base/trim.h"

namespace ombrel::app {

std::string effectiveSTTProcessor(const Settings& s) {
  if (s.Engine.PerformanceMode) return "processor-a";
  const std::string& m = s.Engine.STTModel;
  if (m.empty()) return "processor-c";
  for (const char* known : {"processor-a", "processor-b", "processor-c", "processor-d", "processor-e"}) {
    if (m == known) return m;
  }
  if (m == "zipformer-streaming") return "processor-a";
  return "processor-c";
}

assets::Preferences assetPreferencesFromSettings(const Settings* s) {
  if (!s) return {true, true, ""};
  assets::Preferences p;
  p.AutoDownloadVoices = s->Version == 0 || s->Assets.AutoDownloadVoices;
  p.AutoDownloadProcessors = s->Version == 0 || s->Assets.AutoDownloadProcessors;
  p.ActiveSTTProcessor = effectiveSTTProcessor(*s);
  return p;
}

std::set<std::string> protectedAssetIDs(const Settings* s, const std::vector<std::string>& profile_voice_ids) {
  std::set<std::string> out;
  for (const std::string& v : profile_voice_ids) {
    if (auto t = base::TrimUnicodeSpace(v); !t.empty()) out.insert(assets::VoiceAssetID(t));
  }
  if (s) {
    if (auto t = base::TrimUnicodeSpace(s->Voice.VoiceID); !t.empty()) out.insert(assets::VoiceAssetID(t));
    out.insert(assets::STTProcessorAssetID(effectiveSTTProcessor(*s)));
  }
  out.insert(assets::VoiceAssetID(kDefaultVoiceID));
  return out;
}

}  // namespace ombrel::app
