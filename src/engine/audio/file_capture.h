// A capture that plays a WAV file into the engine in real time, in 10 ms blocks of 160
// samples on a fixed schedule from the start, as the microphone would deliver them. Only
// canonical 44-byte-header 16 kHz mono 16-bit PCM files are accepted. The end of a playback
// is logged ("[FileCapture] playback ended").
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/speech_input.h"

namespace ombrel::audio {

class FileCapture final : public engine::AudioCapture {
 public:
  // The clock paces the blocks; it must outlive the capture.
  explicit FileCapture(std::string file_path, base::Clock& clock = base::SystemClock());
  ~FileCapture() override;
  FileCapture(const FileCapture&) = delete;
  FileCapture& operator=(const FileCapture&) = delete;

  // Both empty.
  base::Result<std::vector<engine::AudioDevice>> ListInputDevices() override;
  base::Result<std::vector<engine::AudioDevice>> ListOutputDevices() override;
  // Picked up at the next block.
  void SetOnSamples(engine::SamplesCallback cb) override;
  // The device ID is ignored. Fails while playing, and also once the file has ended, until
  // Stop.
  base::Error Start(const std::string& device_id) override;
  // Ends the playback and waits for it; never fails. From the sample callback it only ends
  // the playback, which finishes when the callback returns.
  base::Error Stop() override;
  // Longer blocks, at the same pace, from the next block on.
  void SetDelivery(engine::CaptureDelivery delivery) override;

 private:
  void streamLoop(int fd, base::Context done);

  const std::string file_path_;
  base::Clock& clock_;
  std::mutex mu_;
  engine::SamplesCallback on_samples_;
  bool running_ = false;
  base::CancelFunc close_done_;
  std::thread task_;
  std::atomic<engine::CaptureDelivery> delivery_{engine::CaptureDelivery::kPrompt};
};

}  // namespace ombrel::audio
