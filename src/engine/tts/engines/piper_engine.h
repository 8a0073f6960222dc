// The engine of Piper voices: for every utterance the Piper executable runs as a child process,
// reads the text on standard input and writes raw 16-bit mono PCM at the voice's sample rate on
// standard output; the samples are wrapped as a WAV and played through WAV playback.
//
// Before every run a user's imported voice is verified again against its manifest, and once
// the child has exited its whole process group is ended.
//
// At most one child per engine at a time (synthesisMu); playback is not serialised, so one
// utterance may play while the next is synthesised. Every running operation is registered so
// that Cancel and Stop reach it. Lock order: synthesisMu, mu, the registry's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "engine/interfaces/speech_output.h"
#include "engine/tts/engines/operation_registry.h"
#include "engine/tts/sound/playback.h"
#include "engine/tts/engines/speaking_engine.h"
#include "platform/audio/audio_context.h"

namespace ombrel::tts {

inline constexpr std::chrono::seconds kPiperSynthesisTimeout{120};
inline constexpr size_t kPiperDiagnosticsLimit = 65536;
inline constexpr size_t kPiperOutputLimit = 67108864;  // 64 MiB
inline constexpr int64_t kPiperMaxSpeakerID = 255;

// The user's synthesis values for a voice; when not enabled, the length scale comes from the
// speed.
struct PiperSynthesisOptions {
  bool Enabled = false;
  double LengthScale = 0;
  double NoiseScale = 0;
  double NoiseW = 0;
  double SentenceSilence = 0;
};

class PiperCLI final : public PlayingTTSEngine,
                       public engine::TTSSynthesizer,
                       public engine::ContextTTSSynthesizer,
                       public engine::OutputDeviceTTSEngine {
 public:
  PiperCLI(std::shared_ptr<platform::AudioContext> audio, std::filesystem::path exe,
           std::filesystem::path model, int64_t sample_rate);
  ~PiperCLI() override;

  // The executable must exist and the model be a regular file, not a link.
  base::Error Start() override;
  // Cancels every operation and returns once they have ended; until the next Start every new
  // operation is cancelled at once.
  base::Error Stop() override;
  base::Error Cancel() override;
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue>) override {}
  void SetOnComplete(std::function<void()> cb) override;
  void SetSpeed(double speed) override;  // clamped to 0.5..2
  void SetVolume(int64_t volume) override;
  void SetOutputDeviceID(const std::string& device_id) override;  // trimmed
  void SetSynthesisOptions(const PiperSynthesisOptions& options);
  void SetSynthesisTimeout(std::chrono::nanoseconds timeout);  // zero or less: 120 s
  // "piper speaker ID must be between 0 and 255"; the previous number stays.
  base::Error SetSpeakerID(int64_t id);

  base::Error SpeakContextForLocaleWithPlaybackStarted(const base::Context& ctx,
                                                       const std::string& text,
                                                       const std::string& voice_id,
                                                       const std::string& locale,
                                                       std::function<void()> started) override;
  base::Result<engine::SynthesizedAudio> Synthesize(const std::string& text,
                                                    const std::string& voice_id) override;
  base::Result<engine::SynthesizedAudio> SynthesizeContext(const base::Context& ctx,
                                                           const std::string& text,
                                                           const std::string& voice_id) override;

  // The command line after the executable, as the next synthesis would pass it.
  std::vector<std::string> piperArgs();

 private:
  base::Result<engine::SynthesizedAudio> synthesizeWAV(const base::Context& ctx,
                                                       const std::string& text);
  std::vector<std::string> ArgsLocked() const;

  std::mutex synthesis_mu_;
  std::mutex mu_;
  std::shared_ptr<platform::AudioContext> audio_;
  std::filesystem::path exe_;
  std::filesystem::path model_;
  int64_t sample_rate_;
  int64_t speaker_id_ = 0;
  double speed_ = 1.0;
  PiperSynthesisOptions options_;
  std::chrono::nanoseconds timeout_ = kPiperSynthesisTimeout;
  int64_t volume_ = 100;
  std::string output_device_;
  std::function<void()> on_complete_;
  CompletionTask completion_;
  OperationRegistry operations_;
};

// The Piper program beside our own executable ("piper/piper" in its folder), else in the given
// voice folder; never one found through the working folder. Empty when neither exists.
std::filesystem::path resolvePiperExePath(const std::filesystem::path& voice_dir);

}  // namespace ombrel::tts
