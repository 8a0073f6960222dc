// The vocabulary of downloadable model assets: IDs, statuses, the manifest as the package sees
// it, the per-asset state kept in "state.json", the scanned inventory, download jobs,
// preferences and the snapshot handed to the owner.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::assets {

inline constexpr std::string_view kVoiceAssetPrefix = "voice:";
inline constexpr std::string_view kSTTAssetPrefix = "stt:";

inline constexpr std::string_view kKindVoice = "voice";
inline constexpr std::string_view kKindSTTProcessor = "stt-processor";

inline constexpr std::string_view kSourceBundled = "bundled";
inline constexpr std::string_view kSourceUser = "user";

inline constexpr std::string_view kReasonAuto = "auto";
inline constexpr std::string_view kReasonManual = "manual";
inline constexpr std::string_view kReasonMigration = "migration";

inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusDownloading = "downloading";
inline constexpr std::string_view kStatusInstalling = "installing";
inline constexpr std::string_view kStatusDownloaded = "downloaded";
inline constexpr std::string_view kStatusErrored = "errored";
inline constexpr std::string_view kStatusPaused = "paused";
inline constexpr std::string_view kStatusMissing = "missing";
// Read from older state files only, never written: treated like "downloaded".
inline constexpr std::string_view kStatusStale = "stale";

inline constexpr std::string_view kRecipeArchive = "archive";
inline constexpr std::string_view kRecipeRawFiles = "raw-files";

struct Recipe {
  std::string Type;
  std::string ArchiveRoot;
  std::string InstallDir;
  std::string SharedFrom;
  std::vector<std::string> SharedPaths;
  friend bool operator==(const Recipe&, const Recipe&) = default;
};

struct ManifestFile {
  std::string Key;
  std::string URL;
  std::string SHA256;  // hexadecimal, either case
  int64_t Size = 0;    // zero or less: not given
  std::string TargetPath;
  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct ManifestAsset {
  std::string ID;
  std::string Kind;
  std::string Label;
  int64_t Revision = 0;
  std::vector<ManifestFile> Files;
  assets::Recipe Recipe;
  friend bool operator==(const ManifestAsset&, const ManifestAsset&) = default;
};

struct Manifest {
  int64_t ManifestVersion = 0;
  std::string GeneratedAt;
  int64_t URLExpiresInSeconds = 0;
  std::vector<ManifestAsset> Assets;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

struct AssetState {
  std::string Status;
  int64_t Revision = 0;
  std::string SHA256;  // the asset fingerprint of the installed user copy
  std::string Error;
  std::string DownloadReason;
  int64_t BytesComplete = 0;
  int64_t BytesTotal = 0;
  double Progress = 0;
  // The user removed the asset: no automatic download brings it back until the user queues
  // it again.
  bool RemovedByUser = false;
  friend bool operator==(const AssetState&, const AssetState&) = default;
};

struct State {
  int64_t Version = 1;
  std::map<std::string, AssetState> Assets;
  friend bool operator==(const State&, const State&) = default;
};

struct InstallInfo {
  std::string Source;
  int64_t Revision = 0;
  std::string SHA256;
  friend bool operator==(const InstallInfo&, const InstallInfo&) = default;
};

struct Inventory {
  std::map<std::string, InstallInfo> Installed;
  friend bool operator==(const Inventory&, const Inventory&) = default;
};

struct DownloadJob {
  std::string AssetID;
  ManifestAsset Asset;
  std::string DownloadReason;
  friend bool operator==(const DownloadJob&, const DownloadJob&) = default;
};

struct Preferences {
  bool AutoDownloadVoices = false;
  bool AutoDownloadProcessors = false;
  std::string ActiveSTTProcessor;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

struct DownloadProgress {
  std::string AssetID;
  int64_t BytesComplete = 0;
  int64_t BytesTotal = 0;
  double Progress = 0;
};

struct CleanUnusedInput {
  std::vector<std::string> ProfileVoiceIDs;
  std::string ActiveSTTProcessor;
  std::vector<std::string> InProgressAssetIDs;
};

// An asset of the last manifest as the UI lists it: what it is and how much it downloads
// (the sum of its files' given sizes), without the file addresses.
struct AvailableAsset {
  std::string ID;
  std::string Kind;
  std::string Label;
  int64_t Revision = 0;
  int64_t Size = 0;
  friend bool operator==(const AvailableAsset&, const AvailableAsset&) = default;
};

struct AssetDownloadSnapshot {
  assets::State State;
  assets::Inventory Inventory;
  std::vector<DownloadJob> Queue;
  std::string ActiveAssetID;
  bool Paused = false;
  // The last manifest's assets, in its order, so that the UI can offer each one.
  std::vector<AvailableAsset> Available;
};

struct FileDownload {
  std::string AssetID;
  std::string URL;
  std::string Path;
  std::string SHA256;
  int64_t Size = 0;
  // When set, Path lies below it, and no folder between the two is entered through a link.
  std::string Root;
};

struct DownloadResult {
  std::string Path;
};

std::string VoiceAssetID(std::string_view voice_id);
std::string STTProcessorAssetID(std::string_view processor_id);

// Lower-case hex SHA-256 over each file's key, target path, hash text and decimal size, each
// followed by a NUL byte: it changes with what was downloaded, not with URLs or labels.
std::string assetFingerprint(const ManifestAsset& asset);

// "auto", "manual" and "migration" stay; anything else (case matters) becomes empty.
std::string normalisedDownloadReason(std::string_view reason);
// An empty or "auto" reason.
bool isAutomaticReason(std::string_view reason);

// The state of a download dropped without a failure: "downloaded" with the installed copy's
// revision and fingerprint when there is one, else "missing" keeping the revision.
AssetState normaliseCancelledDownloadState(AssetState state, const InstallInfo* installed);

// An asset known by its ID alone (no longer in the manifest).
ManifestAsset fallbackAssetForID(std::string_view asset_id);

bool StatusIsInstalled(std::string_view status);  // "downloaded" or "stale"

}  // namespace ombrel::assets
