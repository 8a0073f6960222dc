// Checks that a model file is there and plausible before native speech code is built on it, so
// that a missing, truncated or wrong download gives a clear message instead of a failure deep
// inside the speech runtime. They read little (a metadata read and 16 bytes for a plain ONNX
// file, at most 204,800 decompressed bytes of a gzip one, at most 11 blocks of 4096 bytes for
// the voice-activity signature scan), keep no state and take no lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "platform/folders/folders.h"

namespace ombrel::app {

// A test-only escape: models below this folder skip the size minimums (and nothing else), so
// the small models of the test suite and the demo pass. Empty in the product.
struct modelCheckOptions {
  std::filesystem::path sizeExemptRoot{};
};

// The environment variable naming that folder. The folder counts only when it holds the marker
// file below, which whoever makes a test model root writes into it, so a stray value (say "/")
// exempts nothing.
inline constexpr char kTestModelRootEnv[] = "OMBREL_TEST_MODEL_ROOT";
inline constexpr char kTestModelRootMarker[] = ".ombrel-test-model-root";
modelCheckOptions modelCheckOptionsFromEnv(const platform::EnvLookup& env);

inline constexpr uint64_t kDefaultMinimumONNXBytes = 204800;
// The minimum size of an ONNX file by its base name (exact); 204,800 for any other name.
uint64_t minimumONNXSize(std::string_view baseName);

inline constexpr char kKindSTT[] = "STT";
inline constexpr char kKindKWS[] = "KWS";
inline constexpr char kKindTTS[] = "TTS";

base::Error ensureNonEmptyFile(const std::filesystem::path& path);
base::Error ensureValidONNXFile(const std::filesystem::path& path, const modelCheckOptions& opts = {});
// f is open on path; it is read from its start.
base::Error validateGzipONNX(std::FILE* f, const std::filesystem::path& path);
// ensureValidONNXFile for names ending ".onnx", else ensureNonEmptyFile.
base::Error ensureValidModelFile(const std::filesystem::path& path, const modelCheckOptions& opts = {});
base::Error validateSileroVADModel(const std::filesystem::path& path, const modelCheckOptions& opts = {});
// Stops at the first bad file.
base::Error ensureRequiredFiles(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                std::string_view kind, const modelCheckOptions& opts = {});
bool dirExists(const std::filesystem::path& path);

}  // namespace ombrel::app
