// Interfaces of the speech-input components: capture, voice activity, recognition, keyword
// spotting and push-to-talk. Methods are in slot order (alphabetical).
//
// Samples are 16 kHz mono signed 16-bit PCM. A span handed to a method or a callback is
// borrowed for the duration of the call only: whoever keeps samples copies them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/records/audio_device.h"
#include "engine/records/ptt_debug_info.h"
#include "engine/records/stt_result.h"

namespace ombrel::engine {

using Samples = std::vector<int16_t>;
using SampleSpan = std::span<const int16_t>;

// Called on the capture's audio thread with each block and its RMS level (0..1); must not block.
using SamplesCallback = std::function<void(SampleSpan samples, double level)>;

// One voice-activity window, 32 ms at 16 kHz.
inline constexpr uint32_t kCaptureWindowFrames = 512;
// The block of the windows delivery: two windows, 64 ms.
inline constexpr uint32_t kCaptureWindowsBlockFrames = 2 * kCaptureWindowFrames;

// How promptly the listener needs captured audio.
enum class CaptureDelivery {
  kPrompt,  // the capture's usual short blocks: a recording, a held key, the visualiser
  // Blocks of whole voice-activity windows (kCaptureWindowsBlockFrames): only the detector
  // waits for speech, and it decides once a whole window is in, so shorter blocks only wake it
  // more. Two windows a block, because a model run just after another costs a fraction of one
  // after a sleep (what it reads is no longer in the caches). Speech is heard up to one block
  // later; the recording it starts takes the audio before it from the pre-roll.
  kWindows,
  kIdle,  // long blocks: nothing needs the audio promptly
};

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  virtual base::Result<std::vector<AudioDevice>> ListInputDevices() = 0;
  virtual base::Result<std::vector<AudioDevice>> ListOutputDevices() = 0;
  virtual void SetOnSamples(SamplesCallback cb) = 0;
  // An empty ID or "default" selects the system's default device.
  virtual base::Error Start(const std::string& device_id) = 0;
  virtual base::Error Stop() = 0;
  // A hint from the listener on how promptly it needs the audio, so a capture may hand it over
  // in longer blocks and wake less often. The samples are the same either way; a capture that
  // cannot change its blocks ignores it.
  virtual void SetDelivery(CaptureDelivery delivery) { (void)delivery; }
};

class VADEngine {
 public:
  virtual ~VADEngine() = default;
  virtual base::Error Close() = 0;
  // The speaking state after this block.
  virtual bool Process(SampleSpan samples) = 0;
  virtual void SetOnSpeechEnd(std::function<void()> cb) = 0;
  virtual void SetOnSpeechStart(std::function<void()> cb) = 0;
  virtual void SetSensitivity(int64_t sensitivity) = 0;
  virtual base::Error Start() = 0;
  virtual base::Error Stop() = 0;
};

class STTEngine {
 public:
  virtual ~STTEngine() = default;
  virtual base::Error Close() = 0;
  virtual void FeedSamples(SampleSpan samples) = 0;
  virtual STTResult GetFinalResult() = 0;
  virtual std::string GetPartialResult() = 0;
  virtual void Reset() = 0;
  virtual base::Error Start() = 0;
  virtual base::Error Stop() = 0;
};

// Which keyword a block fired.
inline constexpr char kKeywordSystem[] = "system";
inline constexpr char kKeywordProfile[] = "profile";

class KeywordSpotter {
 public:
  virtual ~KeywordSpotter() = default;
  virtual base::Error Close() = 0;
  // "system", "profile" or empty.
  virtual std::string Process(SampleSpan samples) = 0;
  virtual base::Error SetCompiledKeywords(const std::string& compiled) = 0;
  virtual base::Error SetKeywords(const std::string& system_wake_word,
                                  const std::string& profile_wake_word) = 0;
  virtual base::Error Start() = 0;
  virtual base::Error Stop() = 0;
};

// Told the provider's source ("profile", "system", ...).
using PTTCallback = std::function<void(const std::string& source)>;

class PTTProvider {
 public:
  virtual ~PTTProvider() = default;
  virtual bool IsPressed() = 0;
  virtual void OnPress(PTTCallback cb) = 0;
  virtual void OnRelease(PTTCallback cb) = 0;
  virtual base::Error SetBinding(const std::string& binding) = 0;
  virtual void SetSource(const std::string& source) = 0;
  virtual base::Error Start() = 0;
  virtual base::Error Stop() = 0;
};

// Capability of a PTTProvider.
class PTTDebugProvider {
 public:
  virtual ~PTTDebugProvider() = default;
  virtual PTTDebugInfo DebugInfo() = 0;
};

// Capability of an STTEngine: flat text diagnostics ("stt_provider", "stt_mode", ...).
class sttDiagnosticsProvider {
 public:
  virtual ~sttDiagnosticsProvider() = default;
  virtual std::map<std::string, std::string> Diagnostics() = 0;
};

// Capability of a speech component whose model runs in the speech runtime. A model that loads
// can still fail on every run: at the first failure the component stops itself (later calls do
// nothing and hear nothing until it is created again) and calls the callback once, on the
// thread of the failed call, with no lock of its own held.
using RuntimeFaultCallback = std::function<void(const base::Error& err)>;
class runtimeFaultReporter {
 public:
  virtual ~runtimeFaultReporter() = default;
  virtual void SetOnRuntimeFault(RuntimeFaultCallback cb) = 0;
};

// Capability of an STTEngine: replaces the recogniser behind it in place.
class sttSwapper {
 public:
  virtual ~sttSwapper() = default;
  virtual base::Error Swap(std::shared_ptr<STTEngine> next) = 0;
};

}  // namespace ombrel::engine
