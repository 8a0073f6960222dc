// Whole WAV files on disk: reading one into memory, and the temporary copy of an utterance
// ("ombrel-tts-*.wav" in the system's temporary folder) that is played and then removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::tts {

// The largest speech file read: ten minutes of 48 kHz stereo float samples is under 256 MiB.
inline constexpr uint64_t kSpeechFileLimit = 256u << 20;

// A regular file of at most kSpeechFileLimit bytes, whole.
base::Result<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path);

// Writes bytes to path, replacing a file of that name; no partial file is left on failure.
base::Error WriteFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// A new owner-only file named from pattern ("ombrel-tts-*.wav": the star becomes random
// characters) in the temporary folder, holding bytes; removed when the value is destroyed.
class TempWAVFile {
 public:
  static base::Result<TempWAVFile> Create(std::span<const uint8_t> bytes,
                                          std::string_view pattern = "ombrel-tts-*.wav");
  TempWAVFile(TempWAVFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempWAVFile& operator=(TempWAVFile&&) = delete;
  ~TempWAVFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempWAVFile(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// Removes every temporary speech file still held, for a process about to end without running
// destructors (an interrupt's exit); a later destructor of one finds nothing to remove.
void RemoveTempWAVFilesForExit();

}  // namespace ombrel::tts
