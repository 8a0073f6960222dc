// Audio devices: a context that lists the machine's capture and playback devices and opens
// them as streams that exchange fixed-format PCM with a data callback on an audio thread.
//
// Two back-ends, chosen when the context is created: PulseAudio (also what PipeWire desktops
// serve), and a null back-end used when no sound server runs. The null back-end lists one
// capture and one playback device; its capture delivers silence and its playback discards
// what it is given, both paced in real time by a clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::platform {

// A device's 256-byte identifier. It stays the same across runs for the same device: for
// PulseAudio it is the source or sink name, zero-padded.
struct AudioDeviceID {
  std::array<uint8_t, 256> bytes{};
  friend bool operator==(const AudioDeviceID&, const AudioDeviceID&) = default;
};

struct AudioDeviceInfo {
  AudioDeviceID id;
  std::string name;  // human-readable; at most 255 bytes
};

enum class AudioDeviceType { kCapture, kPlayback };

enum class SampleFormat {
  kS16,  // signed 16-bit little-endian
  kF32,  // 32-bit IEEE float little-endian
};

size_t BytesPerSample(SampleFormat f);

// Called on the stream's audio thread, never twice at once (a playback stream's first fill
// may run inside Start, on the caller's thread). A capture stream passes the recorded bytes
// in `input` (frame_count frames) and an empty `output`; a playback stream passes a zeroed
// `output` of frame_count frames to fill and an empty `input`. It must return quickly and must
// not call back into the stream or its context.
using AudioDataCallback = std::function<void(std::span<uint8_t> output,
                                             std::span<const uint8_t> input, uint32_t frame_count)>;

struct AudioStreamConfig {
  AudioDeviceType type = AudioDeviceType::kCapture;
  SampleFormat format = SampleFormat::kS16;
  uint32_t channels = 1;
  uint32_t sample_rate = 16000;
  // Null: the system's default device of that type. Read only while OpenStream runs.
  const AudioDeviceID* device = nullptr;
  // Frames per callback; 0: 10 ms at the sample rate. Capture delivers whole periods (the first
  // delivery after SetCapturePeriod may be longer: what was held back comes at once).
  uint32_t period_frames = 0;
  AudioDataCallback data_callback;
};

// An open device, used from one thread at a time. Destroying it stops it first; once the
// destructor returns the data callback is not running and will not run again.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual base::Error Start() = 0;
  // Pauses the stream; Start resumes it. Data held back by the device is dropped.
  virtual base::Error Stop() = 0;
  // For playback: asks the callback for nothing more and waits until the device has played
  // what it was handed, or until ctx ends (its error). Start resumes the stream. A back-end
  // that holds nothing back returns at once.
  virtual base::Error Drain(const base::Context&) { return {}; }
  // For capture: frames per callback from now on (0: the configured period), so that a reader
  // who needs no prompt audio lets the device wake less often. No sample is lost, repeated or
  // reordered by a change. Not from the audio thread. A back-end that paces its own periods
  // keeps them.
  virtual base::Error SetCapturePeriod(uint32_t frames) {
    (void)frames;
    return {};
  }
};

// Safe to use from several threads. Its streams may outlive it: they keep what they need.
class AudioContext {
 public:
  virtual ~AudioContext() = default;
  // "pulseaudio" or "null".
  virtual std::string_view BackendName() const = 0;
  // In the back-end's enumeration order.
  virtual base::Result<std::vector<AudioDeviceInfo>> GetDevices(AudioDeviceType type) = 0;
  virtual base::Result<std::unique_ptr<AudioStream>> OpenStream(AudioStreamConfig config) = 0;
  // Releases the context. Streams still open keep what they need until they are destroyed.
  virtual base::Error Close() = 0;
};

// PulseAudio when a server answers, else the null back-end (a log line says so).
base::Result<std::unique_ptr<AudioContext>> InitAudioContext();

// The PulseAudio back-end alone: fails when no server answers within a few seconds.
base::Result<std::unique_ptr<AudioContext>> NewPulseAudioContext();

// The null back-end, paced by the given clock (which must outlive the context's streams).
std::unique_ptr<AudioContext> NewNullAudioContext(base::Clock& clock = base::SystemClock());

// The identifier made from a name's bytes, zero-padded (cut at 255 bytes so one zero stays).
AudioDeviceID AudioDeviceIDFromName(std::string_view name);
// The bytes up to the first zero.
std::string AudioDeviceIDName(const AudioDeviceID& id);

}  // namespace ombrel::platform
