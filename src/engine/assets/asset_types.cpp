#include "engine/assets/asset_types.h"

#include <fmt/format.h>

#include "base/crypto/sha256.h"

namespace ombrel::assets {

std::string VoiceAssetID(std::string_view voice_id) {
  return std::string(kVoiceAssetPrefix) + std::string(voice_id);
}

std::string STTProcessorAssetID(std::string_view processor_id) {
  return std::string(kSTTAssetPrefix) + std::string(processor_id);
}

std::string assetFingerprint(const ManifestAsset& asset) {
  base::Sha256Hasher h;
  const std::string_view nul("\0", 1);
  for (const ManifestFile& f : asset.Files) {
    h.Update(f.Key);
    h.Update(nul);
    h.Update(f.TargetPath);
    h.Update(nul);
    h.Update(f.SHA256);
    h.Update(nul);
    h.Update(fmt::format("{}", f.Size));
    h.Update(nul);
  }
  const base::Sha256Digest d = h.Final();
  std::string out;
  out.reserve(64);
  for (uint8_t b : d) out += fmt::format("{:02x}", b);
  return out;
}

std::string normalisedDownloadReason(std::string_view reason) {
  if (reason == kReasonAuto || reason == kReasonManual || reason == kReasonMigration) {
    return std::string(reason);
  }
  return "";
}

bool isAutomaticReason(std::string_view reason) {
  const std::string r = normalisedDownloadReason(reason);
  return r.empty() || r == kReasonAuto;
}

AssetState normaliseCancelledDownloadState(AssetState state, const InstallInfo* installed) {
  state.Error.clear();
  state.DownloadReason.clear();
  state.BytesComplete = 0;
  state.BytesTotal = 0;
  state.Progress = 0;
  if (installed) {
    state.Status = kStatusDownloaded;
    state.Revision = installed->Revision;
    state.SHA256 = installed->SHA256;
  } else {
    state.Status = kStatusMissing;
    state.SHA256.clear();
  }
  return state;
}

ManifestAsset fallbackAssetForID(std::string_view asset_id) {
  ManifestAsset a;
  a.ID = std::string(asset_id);
  if (asset_id.starts_with(kSTTAssetPrefix)) {
    a.Kind = kKindSTTProcessor;
    a.Recipe.InstallDir = "stt/" + std::string(asset_id.substr(kSTTAssetPrefix.size()));
  } else {
    std::string_view rest = asset_id;
    if (rest.starts_with(kVoiceAssetPrefix)) rest.remove_prefix(kVoiceAssetPrefix.size());
    a.Kind = kKindVoice;
    a.Recipe.InstallDir = "tts/" + std::string(rest);
  }
  return a;
}

bool StatusIsInstalled(std::string_view status) {
  return status == kStatusDownloaded || status == kStatusStale;
}

}  // namespace ombrel::assets
