// Records the speech engines' output into "tts-capture-YYYYMMDD-HHMMSS.mmm.wav" files (local
// time of the start) as mono 16-bit PCM with a canonical 44-byte header. One
// writer per recording; every operation takes the writer's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "base/time/clock.h"
#include "base/errors/error.h"
#include "platform/unique_fd.h"

namespace ombrel::audio {

class TTSFileWriter {
 public:
  // sample_rate goes into the header; samples are written as they come, not resampled. The
  // clock names the files and must outlive the writer.
  TTSFileWriter(std::string output_dir, uint32_t sample_rate,
                base::Clock& clock = base::SystemClock());

  // Creates the folder if needed and a new recording file in it, owner-only; an existing
  // file of the same name is never replaced. Gives the file's path.
  base::Result<std::string> StartCapture();
  // Samples in -1..1, written as sample × 32767 clamped to ±32767.
  base::Error WriteSamples(std::span<const float> samples);
  // Writes the final header and closes the file, even when writing the header fails.
  base::Error StopCapture();
  // The last started recording's path, kept after it stopped; empty before the first.
  std::string GetLastCapturePath();

 private:
  const std::string output_dir_;
  const uint32_t sample_rate_;
  base::Clock& clock_;
  std::mutex mu_;
  platform::UniqueFd current_file_;
  std::string last_path_;
  uint32_t data_size_ = 0;
};

}  // namespace ombrel::audio
