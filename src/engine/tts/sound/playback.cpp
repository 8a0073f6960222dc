#include "engine/tts/sound/playback.h"

#include <memory>

#include "base/errors/error_mark.h"
#include "base/text/quote.h"
#include "engine/audio/device_id.h"
#include "engine/records/audio_device.h"
#include "engine/interfaces/speech_output_writer.h"
#include "engine/tts/sound/pcm_output.h"
#include "engine/tts/sound/wav.h"
#include "engine/tts/sound/wav_files.h"

namespace ombrel::tts {

const base::Error& ErrPlaybackStreamOpen() {
  static const base::Error err = base::Error::New("malgo init");
  return err;
}

namespace {

constexpr std::chrono::milliseconds kPollTick{5};

}  // namespace

PlayerPlaybackFunc playerPlayback = playWAVFileWithVolumeAndPlaybackStarted;
EnginePlaybackFunc enginePlayback = PlayWAVFileWithVolume;
EngineDevicePlaybackFunc engineDevicePlayback = PlayWAVFileWithVolumeOnDevice;

base::Error PlayWAVFileWithVolume(const base::Context& ctx, platform::AudioContext* audio,
                                  const std::string& path, int64_t volume) {
  return playWAVFileWithVolumeOnDeviceAndPlaybackStarted(ctx, audio, path, volume, "", nullptr);
}

base::Error PlayWAVFileWithVolumeOnDevice(const base::Context& ctx, platform::AudioContext* audio,
                                          const std::string& path, int64_t volume,
                                          const std::string& device_id) {
  return playWAVFileWithVolumeOnDeviceAndPlaybackStarted(ctx, audio, path, volume, device_id,
                                                         nullptr);
}

base::Error playWAVFileWithVolumeAndPlaybackStarted(const base::Context& ctx,
                                                    platform::AudioContext* audio,
                                                    const std::string& path, int64_t volume,
                                                    PlaybackStartedFunc started) {
  return playWAVFileWithVolumeOnDeviceAndPlaybackStarted(ctx, audio, path, volume, "",
                                                         std::move(started));
}

base::Error playWAVFileWithVolumeForEngine(const base::Context& ctx, platform::AudioContext* audio,
                                           const std::string& path, int64_t volume,
                                           PlaybackStartedFunc started) {
  if (started) return playWAVFileWithVolumeAndPlaybackStarted(ctx, audio, path, volume, started);
  return enginePlayback(ctx, audio, path, volume);
}

base::Error playWAVFileWithVolumeOnDeviceForEngine(const base::Context& ctx,
                                                   platform::AudioContext* audio,
                                                   const std::string& path, int64_t volume,
                                                   const std::string& device_id,
                                                   PlaybackStartedFunc started) {
  if (started) {
    return playWAVFileWithVolumeOnDeviceAndPlaybackStarted(ctx, audio, path, volume, device_id,
                                                           started);
  }
  return engineDevicePlayback(ctx, audio, path, volume, device_id);
}

base::Result<const platform::AudioDeviceInfo*> playbackDeviceIDPointer(
    const std::string& device_id, const std::vector<platform::AudioDeviceInfo>& devices) {
  if (engine::IsDefaultAudioDeviceID(device_id)) return nullptr;
  for (const platform::AudioDeviceInfo& d : devices) {
    if (audio::DeviceIDText(d.id) == device_id || d.name == device_id) return &d;
  }
  return base::Failf("output audio device {} not found", base::Quote(device_id));
}

base::Error waitForPCMOutput(const base::Context& ctx, std::chrono::milliseconds tick,
                             const std::function<uint32_t()>& milestones,
                             const PlaybackStartedFunc& started) {
  bool called = false;
  while (true) {
    const uint32_t m = milestones();
    if (base::Error err = ctx.Err()) return err;
    if (!called && (m & kPCMAudible)) {
      called = true;
      if (started) started();
      if (base::Error err = ctx.Err()) return err;
    }
    if (m & kPCMDelivered) return {};
    if (ctx.WaitFor(tick)) return ctx.Err();
  }
}

base::Error playWAVFileWithVolumeOnDeviceAndPlaybackStarted(
    const base::Context& ctx, platform::AudioContext* audio, const std::string& path,
    int64_t volume, const std::string& device_id, PlaybackStartedFunc started) {
  if (base::Error err = ctx.Err()) return err;
  std::vector<uint8_t> wav = TRY_WRAP(ReadFileBytes(path), "read wav");
  TRY(applyWAVVolume(wav, volume));
  const SpeechWAV parsed = TRY(ReadSpeechWAV(wav));
  if (!audio) return base::Error::New("malgo context not initialized");

  pcmOutput output(engine::PrepareSpeechOutput(ctx), parsed.data, parsed.bits);
  platform::AudioStreamConfig config;
  config.type = platform::AudioDeviceType::kPlayback;
  config.format = parsed.is_float() ? platform::SampleFormat::kF32 : platform::SampleFormat::kS16;
  config.channels = 1;
  config.sample_rate = parsed.sample_rate;
  config.data_callback = [&output](std::span<uint8_t> out, std::span<const uint8_t>,
                                   uint32_t frames) { output.samples(out, frames); };

  std::vector<platform::AudioDeviceInfo> devices;
  if (!engine::IsDefaultAudioDeviceID(device_id)) {
    devices = TRY_WRAP(audio->GetDevices(platform::AudioDeviceType::kPlayback),
                       "list output devices");
    const platform::AudioDeviceInfo* device = TRY(playbackDeviceIDPointer(device_id, devices));
    config.device = &device->id;
  }
  if (base::Error err = ctx.Err()) return err;
  // The stream is destroyed (stopped first) on every way out, before output goes away.
  auto opened = audio->OpenStream(std::move(config));
  if (!opened) return base::Mark(base::Wrap(opened.error(), "malgo init"), ErrPlaybackStreamOpen());
  std::unique_ptr<platform::AudioStream> stream = std::move(*opened);
  if (base::Error err = ctx.Err()) return err;
  TRY_WRAP(stream->Start(), "malgo start");
  base::Error result = waitForPCMOutput(
      ctx, kPollTick, [&output] { return output.milestones(); }, started);
  // Stopping drops what the device still holds: the last periods of the utterance.
  if (!result) result = stream->Drain(ctx);
  if (result) output.cancel();
  static_cast<void>(stream->Stop());
  return result;
}

base::Error playWAVBytesWithPlaybackStarted(const base::Context& ctx, platform::AudioContext* audio,
                                            std::span<const uint8_t> wav,
                                            PlaybackStartedFunc started) {
  TempWAVFile file = TRY(TempWAVFile::Create(wav));
  return playWAVFileWithVolumeAndPlaybackStarted(ctx, audio, file.path().string(), 100,
                                                 std::move(started));
}

}  // namespace ombrel::tts
