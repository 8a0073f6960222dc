#include "engine/assets/asset_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "engine/json/json_record_read.h"

namespace ombrel::assets {

#define OMBREL_ASSET_JSON(T)                                                              \
  void WriteJson(base::JsonWriter& w, const T& v) { base::WriteJsonRecord(w, v); }        \
  base::Error ReadJson(const nlohmann::json& j, T& out) { return engine::ReadJsonRecord(j, out); }
OMBREL_ASSET_JSON(Recipe)
OMBREL_ASSET_JSON(ManifestFile)
OMBREL_ASSET_JSON(ManifestAsset)
OMBREL_ASSET_JSON(Manifest)
OMBREL_ASSET_JSON(AssetState)
OMBREL_ASSET_JSON(State)
OMBREL_ASSET_JSON(InstallInfo)
OMBREL_ASSET_JSON(Inventory)
OMBREL_ASSET_JSON(DownloadJob)
OMBREL_ASSET_JSON(AvailableAsset)
OMBREL_ASSET_JSON(AssetDownloadSnapshot)
#undef OMBREL_ASSET_JSON

namespace {

template <typename T>
base::Result<std::string> Encode(const T& v) {
  base::JsonWriter w;
  WriteJson(w, v);
  return w.Finish();
}

template <typename T>
base::Result<T> Decode(std::string_view bytes, std::string_view what) {
  if (base::Error err = base::CheckJsonNesting(bytes)) return std::unexpected(base::Wrapf(err, "decode {}", what));
  nlohmann::json j = base::ParseJson(bytes);
  if (j.is_discarded()) return std::unexpected(base::Error::Format("decode {}: invalid JSON", what));
  T out{};
  if (base::Error err = ReadJson(j, out)) return std::unexpected(base::Wrapf(err, "decode {}", what));
  return out;
}

}  // namespace

base::Result<std::string> EncodeStateFile(const State& state) {
  State s = state;
  if (s.Version == 0) s.Version = 1;
  const std::string compact = TRY(Encode(s));
  return base::IndentJson(compact, "", "  ");
}

base::Result<State> DecodeStateFile(std::string_view bytes) {
  State s = TRY(Decode<State>(bytes, "asset state"));
  if (s.Version == 0) s.Version = 1;
  // A number too large for a double reads as infinity, which no save could write back.
  for (auto& [id, st] : s.Assets) {
    if (!std::isfinite(st.Progress)) st.Progress = 0;
  }
  return s;
}

base::Result<Manifest> DecodeManifest(std::string_view bytes) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return Manifest{};
  return Decode<Manifest>(bytes, "asset manifest");
}

base::Result<std::string> EncodeManifest(const Manifest& m) { return Encode(m); }
base::Result<std::string> EncodeSnapshot(const AssetDownloadSnapshot& s) { return Encode(s); }
base::Result<std::string> EncodeInventory(const Inventory& inv) { return Encode(inv); }

}  // namespace ombrel::assets
