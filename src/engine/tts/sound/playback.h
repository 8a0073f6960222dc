// Playback of WAV files: one output stream per utterance on the default or a chosen output
// device, opened, started, stopped and released within one call. The call returns when the
// device has played the last sample (the stream is drained before it stops) or when its
// context ends; the playback-started
// callback runs at most once, in the calling task, within one 5 ms tick of the first audible
// chunk reaching the device, and never for audio that holds no non-zero sample.
//
// Playback cooperates with the speech output carried by the context (the pipeline's speech
// loop may keep a superseded request silent or interrupt it): the device then plays silence
// until the context ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/audio/audio_context.h"

namespace ombrel::tts {

using PlaybackStartedFunc = std::function<void()>;

base::Error PlayWAVFileWithVolume(const base::Context& ctx, platform::AudioContext* audio,
                                  const std::string& path, int64_t volume);
base::Error PlayWAVFileWithVolumeOnDevice(const base::Context& ctx, platform::AudioContext* audio,
                                          const std::string& path, int64_t volume,
                                          const std::string& device_id);
base::Error playWAVFileWithVolumeAndPlaybackStarted(const base::Context& ctx,
                                                    platform::AudioContext* audio,
                                                    const std::string& path, int64_t volume,
                                                    PlaybackStartedFunc started);
// The mark (base::Is) on a "malgo init" failure: the output stream did not open on the audio
// context, which the caller may then drop and make anew.
const base::Error& ErrPlaybackStreamOpen();

// The playback all the others end in. Errors: the context's own; "read wav: %w"; those of
// applyWAVVolume and ReadSpeechWAV; "malgo context not initialized" (no audio context);
// "list output devices: %w"; "output audio device %q not found"; "malgo init: %w";
// "malgo start: %w".
base::Error playWAVFileWithVolumeOnDeviceAndPlaybackStarted(
    const base::Context& ctx, platform::AudioContext* audio, const std::string& path,
    int64_t volume, const std::string& device_id, PlaybackStartedFunc started);

// For engines: with a callback through playWAVFileWithVolumeAndPlaybackStarted, without one
// through the replaceable engine playback below.
base::Error playWAVFileWithVolumeForEngine(const base::Context& ctx, platform::AudioContext* audio,
                                           const std::string& path, int64_t volume,
                                           PlaybackStartedFunc started);
base::Error playWAVFileWithVolumeOnDeviceForEngine(const base::Context& ctx,
                                                   platform::AudioContext* audio,
                                                   const std::string& path, int64_t volume,
                                                   const std::string& device_id,
                                                   PlaybackStartedFunc started);

// WAV bytes held in memory, at full volume on the default device, through a temporary file
// "ombrel-tts-*.wav" that is removed whatever the outcome.
base::Error playWAVBytesWithPlaybackStarted(const base::Context& ctx, platform::AudioContext* audio,
                                            std::span<const uint8_t> wav,
                                            PlaybackStartedFunc started);

// The device a requested ID selects: null for empty or "default" (the default device);
// otherwise the first listed device whose ID text or name equals it, or "output audio device
// %q not found".
base::Result<const platform::AudioDeviceInfo*> playbackDeviceIDPointer(
    const std::string& device_id, const std::vector<platform::AudioDeviceInfo>& devices);

// Polls milestones every tick: returns the context's error when it ends, success once every
// sample was delivered; calls started once when the audible milestone first shows.
base::Error waitForPCMOutput(const base::Context& ctx, std::chrono::milliseconds tick,
                             const std::function<uint32_t()>& milestones,
                             const PlaybackStartedFunc& started);

// The replaceable playback functions the player and the engines reach playback through. Point
// them elsewhere only while nothing plays (tests do).
using PlayerPlaybackFunc = std::function<base::Error(
    const base::Context&, platform::AudioContext*, const std::string& path, int64_t volume,
    PlaybackStartedFunc)>;
using EnginePlaybackFunc = std::function<base::Error(
    const base::Context&, platform::AudioContext*, const std::string& path, int64_t volume)>;
using EngineDevicePlaybackFunc =
    std::function<base::Error(const base::Context&, platform::AudioContext*,
                              const std::string& path, int64_t volume, const std::string& device)>;
extern PlayerPlaybackFunc playerPlayback;              // playWAVFileWithVolumeAndPlaybackStarted
extern EnginePlaybackFunc enginePlayback;              // PlayWAVFileWithVolume
extern EngineDevicePlaybackFunc engineDevicePlayback;  // PlayWAVFileWithVolumeOnDevice

}  // namespace ombrel::tts
