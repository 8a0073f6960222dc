// One stored import of a user's Piper voice: a folder named "piper-user-" and the content
// hash of exactly the model and config bytes, holding "model.onnx", "model.onnx.json" and the
// manifest "ombrel-import.json". Verifying it repeats every check of the import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/crypto/sha256.h"
#include "engine/tts/import/import_screening.h"
#include "engine/tts/voices/voice.h"
#include "sherpa/onnx_scan.h"

namespace ombrel::tts {

inline constexpr char kImportedStoragePrefix[] = "piper-user-";
inline constexpr char kImportedModelFile[] = "model.onnx";
inline constexpr char kImportedConfigFile[] = "model.onnx.json";
inline constexpr char kImportManifestFile[] = "ombrel-import.json";
inline constexpr int64_t kMaxImportManifestBytes = 131072;  // 128 KiB
inline constexpr int kMaxImportedVoices = 32;
inline constexpr int64_t kMaxImportedBytes = 4294967296;  // 4 GiB
// Folders of an import being written or removed.
inline constexpr char kImportStagingPrefix[] = ".piper-import-";
inline constexpr char kImportRemovalPrefix[] = ".piper-remove-";

struct importedPiperManifest {
  int64_t version = 1;
  std::string contentSha256;
  std::string modelSha256;
  std::string configSha256;
  int64_t modelSize = 0;
  int64_t configSize = 0;
  std::string sourceStem;
};

// Compact, keys in the fixed order, no trailing newline.
base::Result<std::string> encodeImportedPiperManifest(const importedPiperManifest& m);
// One object with only the manifest's keys and nothing after it but white space.
base::Result<importedPiperManifest> decodeImportedPiperManifest(std::string_view bytes);

// A SHA-256 already fed with the content hash's fixed label.
base::Sha256Hasher newImportedPiperContentHash();
std::string HexDigest(const base::Sha256Digest& digest);

// The model file's name without folder and extension, cleaned ("Imported voice" when empty).
std::string importedSourceStem(std::string_view model_path);

// One voice per speaker, in speaker order.
std::vector<Voice> buildImportedPiperVoices(const std::string& storage_id,
                                            const std::string& content_hash,
                                            const std::string& source_stem,
                                            const importedPiperConfig& config);

// The model's bytes as the check reads them, also fed to the content hash, a hash of the
// model alone and, when given, written to a staged copy.
class ImportedModelReader final : public sherpa::OnnxByteSource {
 public:
  ImportedModelReader(int fd, std::string_view label, base::Sha256Hasher* content, int copy_fd = -1)
      : fd_(fd), copy_fd_(copy_fd), label_(label), content_(content) {}
  base::Result<size_t> Read(char* buf, size_t n) override;
  base::Sha256Digest ModelDigest() { return model_.Final(); }
  // The staged copy's write failure, when that is what stopped the read.
  const base::Error& CopyFailure() const { return copy_failure_; }

 private:
  int fd_;
  int copy_fd_;
  std::string label_;
  base::Sha256Hasher* content_;
  base::Sha256Hasher model_;
  base::Error copy_failure_;
};

// The bytes of the three files: "read Piper import storage: %w", "piper import storage must
// contain only its model, config, and manifest", "unsupported file %q in Piper import storage",
// "inspect stored Piper file %q: %w", "stored Piper file %q is not a bounded regular file".
base::Result<int64_t> importedPiperStorageFootprint(const std::filesystem::path& folder);

struct ImportedStorageUsage {
  int count = 0;
  int64_t bytes = 0;
};
// Every entry named like an import, and every staging or removal folder left behind (apart from
// the one named skip), counts once; all their regular files' bytes are added up.
base::Result<ImportedStorageUsage> importedPiperStorageUsage(const std::filesystem::path& voices,
                                                             std::string_view skip = {});

// Verifies a stored import and returns its voices.
base::Result<std::vector<Voice>> loadImportedPiperStorage(const std::filesystem::path& folder,
                                                          std::string_view storage_id);

}  // namespace ombrel::tts
