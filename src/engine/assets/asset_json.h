// The JSON forms of the asset records: the state file, the manifest as the gateway sends it and
// the snapshot the UI receives. Each record's keys stand once, in its field table.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"
#include "base/formats/json_record.h"
#include "engine/assets/asset_types.h"

namespace ombrel::assets {

constexpr auto JsonFieldsOf(const Recipe*) {
  using base::JsonKey;
  return std::tuple{JsonKey("type", &Recipe::Type),
                    JsonKey("archiveRoot", &Recipe::ArchiveRoot, base::kOmitIfEmpty),
                    JsonKey("installDir", &Recipe::InstallDir),
                    JsonKey("sharedFrom", &Recipe::SharedFrom, base::kOmitIfEmpty),
                    JsonKey("sharedPaths", &Recipe::SharedPaths, base::kOmitIfEmpty)};
}
constexpr auto JsonFieldsOf(const ManifestFile*) {
  using base::JsonKey;
  return std::tuple{JsonKey("key", &ManifestFile::Key), JsonKey("url", &ManifestFile::URL),
                    JsonKey("sha256", &ManifestFile::SHA256), JsonKey("size", &ManifestFile::Size),
                    JsonKey("targetPath", &ManifestFile::TargetPath)};
}
constexpr auto JsonFieldsOf(const ManifestAsset*) {
  using base::JsonKey;
  return std::tuple{JsonKey("id", &ManifestAsset::ID), JsonKey("kind", &ManifestAsset::Kind),
                    JsonKey("label", &ManifestAsset::Label),
                    JsonKey("revision", &ManifestAsset::Revision),
                    JsonKey("files", &ManifestAsset::Files),
                    JsonKey("recipe", &ManifestAsset::Recipe)};
}
constexpr auto JsonFieldsOf(const Manifest*) {
  using base::JsonKey;
  return std::tuple{JsonKey("manifestVersion", &Manifest::ManifestVersion),
                    JsonKey("generatedAt", &Manifest::GeneratedAt),
                    JsonKey("urlExpiresInSeconds", &Manifest::URLExpiresInSeconds),
                    JsonKey("assets", &Manifest::Assets)};
}
constexpr auto JsonFieldsOf(const AssetState*) {
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{JsonKey("status", &AssetState::Status),
                    JsonKey("revision", &AssetState::Revision),
                    JsonKey("sha256", &AssetState::SHA256),
                    JsonKey("error", &AssetState::Error, kOmitIfEmpty),
                    JsonKey("downloadReason", &AssetState::DownloadReason, kOmitIfEmpty),
                    JsonKey("bytesComplete", &AssetState::BytesComplete, kOmitIfEmpty),
                    JsonKey("bytesTotal", &AssetState::BytesTotal, kOmitIfEmpty),
                    JsonKey("progress", &AssetState::Progress, kOmitIfEmpty),
                    JsonKey("removedByUser", &AssetState::RemovedByUser, kOmitIfEmpty)};
}
constexpr auto JsonFieldsOf(const State*) {
  using base::JsonKey;
  return std::tuple{JsonKey("version", &State::Version), JsonKey("assets", &State::Assets)};
}
constexpr auto JsonFieldsOf(const InstallInfo*) {
  using base::JsonKey;
  return std::tuple{JsonKey("source", &InstallInfo::Source),
                    JsonKey("revision", &InstallInfo::Revision),
                    JsonKey("sha256", &InstallInfo::SHA256)};
}
constexpr auto JsonFieldsOf(const Inventory*) {
  return std::tuple{base::JsonKey("installed", &Inventory::Installed)};
}
constexpr auto JsonFieldsOf(const DownloadJob*) {
  using base::JsonKey;
  return std::tuple{JsonKey("assetId", &DownloadJob::AssetID), JsonKey("asset", &DownloadJob::Asset),
                    JsonKey("downloadReason", &DownloadJob::DownloadReason, base::kOmitIfEmpty)};
}
constexpr auto JsonFieldsOf(const AvailableAsset*) {
  using base::JsonKey;
  return std::tuple{JsonKey("id", &AvailableAsset::ID), JsonKey("kind", &AvailableAsset::Kind),
                    JsonKey("label", &AvailableAsset::Label), JsonKey("revision", &AvailableAsset::Revision),
                    JsonKey("size", &AvailableAsset::Size)};
}
constexpr auto JsonFieldsOf(const AssetDownloadSnapshot*) {
  using base::JsonKey;
  return std::tuple{JsonKey("state", &AssetDownloadSnapshot::State),
                    JsonKey("inventory", &AssetDownloadSnapshot::Inventory),
                    JsonKey("queue", &AssetDownloadSnapshot::Queue),
                    JsonKey("activeAssetId", &AssetDownloadSnapshot::ActiveAssetID, base::kOmitIfEmpty),
                    JsonKey("paused", &AssetDownloadSnapshot::Paused),
                    JsonKey("available", &AssetDownloadSnapshot::Available)};
}

#define OMBREL_ASSET_JSON(T)                        \
  void WriteJson(base::JsonWriter& w, const T& v);  \
  base::Error ReadJson(const nlohmann::json& j, T& out);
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

// The state file's bytes: two-space indent, map keys ascending, no final newline.
base::Result<std::string> EncodeStateFile(const State& state);
// Version 0 or absent reads as 1, absent "assets" as empty.
base::Result<State> DecodeStateFile(std::string_view bytes);

// The manifest as the gateway sends it; an empty body is an empty manifest.
base::Result<Manifest> DecodeManifest(std::string_view bytes);
base::Result<std::string> EncodeManifest(const Manifest& m);

base::Result<std::string> EncodeSnapshot(const AssetDownloadSnapshot& s);
base::Result<std::string> EncodeInventory(const Inventory& inv);

}  // namespace ombrel::assets
