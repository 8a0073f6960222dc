// Voice-activity detection over the Silero model of the speech runtime: for every block of
// 16 kHz mono samples, whether speech is present. Reports the rising and falling edges of speech
// to optional callbacks (each started on a task of its own, so they run after Process returns or
// alongside later calls, in no guaranteed order), maps the user's 0-150 sensitivity onto the
// detector's threshold, breaks an unbroken stretch of speech after 24 s, and starts the model
// afresh after 1.5 s without speech.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "base/errors/error.h"
#include "engine/interfaces/speech_input.h"
#include "engine/vad/edge_tasks.h"
#include "engine/vad/speech_detector.h"
#include "sherpa/vad.h"

namespace ombrel::vad {

// The detector threshold for a sensitivity: higher sensitivity, lower threshold (quieter sound
// counts as speech). 50 gives 0.5, 100 gives 0.02, 110 gives 0.01802, 150 and above 0.0101.
float SensitivityThreshold(int64_t sensitivity);

// The detector settings for a model and threshold.
sherpa::VadConfig DetectorConfig(const std::filesystem::path& model, float threshold);

class SherpaVAD final : public engine::VADEngine, public engine::runtimeFaultReporter {
 public:
  // Samples of unbroken speech after which the detector is reset: 24 s.
  static constexpr int64_t kMaxContinuousSpeechSamples = 384000;
  // Samples without speech after which the model's memory is cleared (at the end of the next
  // quiet frame): 1.5 s. Silero carries what it heard into its next decisions, and after one
  // utterance it hears the next one late or not at all (short words most of all); a detector
  // that starts afresh hears them as if alone.
  static constexpr int64_t kQuietResetSamples = 24000;
  // The frames the quiet is counted in, from the detector's start or last reset: a reset at a
  // frame's end lands on the same sample (and the model's later windows with it) however the
  // capture cut the audio into blocks.
  static constexpr size_t kFrameSamples = 512;

  // A null detector makes a deferred one: it is built at its first use (Start, Process), or in
  // the background from the first SetSensitivity, so a start that sets the configured
  // sensitivity before it listens builds the model once, at that threshold.
  SherpaVAD(std::filesystem::path model_path, DetectorFactory factory,
            std::unique_ptr<SpeechDetector> detector);
  ~SherpaVAD() override;

  // Stop.
  base::Error Close() override;
  bool Process(engine::SampleSpan samples) override;
  void SetOnSpeechEnd(std::function<void()> cb) override;
  void SetOnSpeechStart(std::function<void()> cb) override;
  void SetSensitivity(int64_t sensitivity) override;
  // Creates a detector at the stored threshold if there is none; keeps one that exists.
  base::Error Start() override;
  // Destroys the detector; no callback fires.
  base::Error Stop() override;

  // A model that fails while running stops the detector (Process hears no speech until the next
  // Start creates one) and is reported here once, logged as "[VAD] run failed".
  void SetOnRuntimeFault(engine::RuntimeFaultCallback cb) override;

  // The threshold in use (or to be used at the next Start).
  float Threshold() const;

 private:
  base::Result<std::unique_ptr<SpeechDetector>> CreateLocked() const;
  // Feeds the block in pieces that end at frame ends, and at each one counts the quiet and
  // starts the model afresh when it is due.
  base::Error FeedLocked(engine::SampleSpan samples);
  void ResetSpeechLocked();
  // Takes the background build's detector, if one was started; false when it failed.
  bool TakePendingLocked();

  const std::filesystem::path model_path_;
  const DetectorFactory factory_;

  mutable std::mutex mu_;
  std::unique_ptr<SpeechDetector> detector_;
  std::function<void()> on_speech_start_;
  std::function<void()> on_speech_end_;
  engine::RuntimeFaultCallback on_fault_;
  bool deferred_ = false;  // no detector was built yet and none was asked to be
  std::future<base::Result<std::unique_ptr<SpeechDetector>>> pending_;
  float pending_threshold_ = 0;  // the threshold pending_ builds at
  float sensitivity_ = 0.5f;  // the threshold, as the setting is stored
  bool is_speaking_ = false;
  int64_t continuous_speech_samples_ = 0;
  int64_t quiet_samples_ = 0;
  size_t frame_fill_ = 0;     // samples of the current frame fed so far
  bool frame_quiet_ = true;   // no loud sample in them
  std::vector<float> floats_;  // the piece handed to the model, kept for the next one

  // Last: its destructor waits for running callbacks before the rest goes.
  EdgeTasks edges_;
};

// A ready detector (it processes at once, before any Start) at threshold 0.5. Fails with
// "failed to create VAD detector". The factory defaults to the speech runtime's.
base::Result<std::unique_ptr<SherpaVAD>> NewSherpaVAD(const std::filesystem::path& model_path,
                                                      DetectorFactory factory = {});

// The same detector, its model built at first use rather than now (see the constructor): for
// an owner that sets the sensitivity before it listens. Never fails; a model the runtime
// refuses fails its Start with "failed to create VAD detector".
std::unique_ptr<SherpaVAD> NewDeferredSherpaVAD(const std::filesystem::path& model_path,
                                                DetectorFactory factory = {});

}  // namespace ombrel::vad
