#include "engine/tts/engines/piper_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/text/unicode.h"
#include "engine/tts/import/piper_import.h"
#include "engine/interfaces/tts_dispatch.h"
#include "engine/tts/sanitize.h"
#include "engine/tts/sound/wav.h"
#include "engine/tts/sound/wav_files.h"
#include "platform/folders/executable_path.h"
#include "platform/process/process.h"

namespace ombrel::tts {
namespace {

namespace fs = std::filesystem;

constexpr auto kPollSlice = std::chrono::milliseconds(20);

std::string Decimal3(double v) { return fmt::format("{:.3f}", v); }

// The diagnostics of a child: what it wrote on standard error, trimmed, and whether more came.
std::string Diagnostics(const platform::CapturedOutput& err) {
  std::string out(base::TrimUnicodeSpace(err.data));
  if (err.truncated) out += " [stderr truncated]";
  return out;
}

base::Error WithDiagnostics(base::Error err, const std::string& diagnostics) {
  if (diagnostics.empty()) return err;
  return base::WrapWithMessage(err, fmt::format("{}: {}", err.Message(), diagnostics));
}

// The output limit: at most N + 2 seconds of audio for N characters, never above 64 MiB.
size_t OutputLimit(int64_t sample_rate, std::string_view text) {
  size_t limit = kPiperOutputLimit;
  if (sample_rate > 0 && sample_rate < 33554432) {
    const size_t n = base::CodePointCount(text);
    const size_t m = kPiperOutputLimit / (2 * static_cast<size_t>(sample_rate));
    if (n + 2 < m) limit = 2 * static_cast<size_t>(sample_rate) * (n + 2);
  }
  return limit;
}

base::Error SynthesizeError(base::Error err) { return base::Wrap(err, "piper synthesize"); }

// The player's words for audio past the limit: a text too long to speak, or (under the
// per-letter limit) a program that kept talking far past what its text could take.
base::Error OutputTooLong(int64_t sample_rate, std::string_view text, size_t limit) {
  const size_t per_second = 2 * static_cast<size_t>(sample_rate > 0 ? sample_rate : 1);
  if (limit >= kPiperOutputLimit) {
    return base::Error::Format("the text is too long to speak: its speech exceeds {} minutes",
                               kPiperOutputLimit / per_second / 60);
  }
  return base::Error::Format("the voice spoke far longer than its text takes: more than {} seconds for {} characters",
                             limit / per_second, base::CodePointCount(text));
}

}  // namespace

PiperCLI::PiperCLI(std::shared_ptr<platform::AudioContext> audio, fs::path exe, fs::path model,
                   int64_t sample_rate)
    : audio_(std::move(audio)), exe_(std::move(exe)), model_(std::move(model)),
      sample_rate_(sample_rate) {}

PiperCLI::~PiperCLI() = default;

base::Error PiperCLI::Start() {
  std::lock_guard lk(mu_);
  std::error_code ec;
  if (!fs::exists(exe_, ec)) return base::Error::Format("piper executable not found: {}", exe_.string());
  struct stat st {};
  if (::lstat(model_.c_str(), &st) != 0) {
    return base::Error::Format("piper model not found: {}", model_.string());
  }
  if (!S_ISREG(st.st_mode)) {
    return base::Error::Format("piper model is not a regular local file: {}", model_.string());
  }
  // A user's imported voice is verified again before the program runs its model.
  TRY(VerifyImportedVoiceFolder(model_.parent_path()));
  operations_.Resume();
  return {};
}

base::Error PiperCLI::Stop() {
  if (auto done = operations_.CancelAll(true)) done->Wait();
  return {};
}

base::Error PiperCLI::Cancel() {
  operations_.CancelAll(false);
  return {};
}

void PiperCLI::SetOnComplete(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  on_complete_ = std::move(cb);
}

void PiperCLI::SetSpeed(double speed) {
  std::lock_guard lk(mu_);
  speed_ = std::clamp(speed, 0.5, 2.0);
}

void PiperCLI::SetVolume(int64_t volume) {
  std::lock_guard lk(mu_);
  volume_ = ClampVolume(volume);
}

void PiperCLI::SetOutputDeviceID(const std::string& device_id) {
  std::lock_guard lk(mu_);
  output_device_ = std::string(base::TrimUnicodeSpace(device_id));
}

void PiperCLI::SetSynthesisOptions(const PiperSynthesisOptions& options) {
  std::lock_guard lk(mu_);
  options_ = options;
}

void PiperCLI::SetSynthesisTimeout(std::chrono::nanoseconds timeout) {
  std::lock_guard lk(mu_);
  timeout_ = timeout;
}

base::Error PiperCLI::SetSpeakerID(int64_t id) {
  if (id < 0 || id > kPiperMaxSpeakerID) {
    return base::Error::Format("piper speaker ID must be between 0 and {}", kPiperMaxSpeakerID);
  }
  std::lock_guard lk(mu_);
  speaker_id_ = id;
  return {};
}

std::vector<std::string> PiperCLI::piperArgs() {
  std::lock_guard lk(mu_);
  return ArgsLocked();
}

std::vector<std::string> PiperCLI::ArgsLocked() const {
  std::vector<std::string> args{"--model", model_.string(), "--output-raw", "--speaker",
                                std::to_string(speaker_id_)};
  if (options_.Enabled) {
    for (auto [flag, value] : {std::pair{"--length_scale", options_.LengthScale},
                               std::pair{"--noise_scale", options_.NoiseScale},
                               std::pair{"--noise_w", options_.NoiseW},
                               std::pair{"--sentence_silence", options_.SentenceSilence}}) {
      args.push_back(flag);
      args.push_back(Decimal3(value));
    }
  } else {
    args.push_back("--length_scale");
    args.push_back(Decimal3(std::clamp(1 / speed_, 0.5, 2.0)));
  }
  return args;
}

base::Result<engine::SynthesizedAudio> PiperCLI::synthesizeWAV(const base::Context& ctx,
                                                               const std::string& text) {
  std::lock_guard synthesis(synthesis_mu_);
  if (base::Error err = ctx.Err()) return base::Fail(err);
  // The program reads the model on every run: a user's imported voice is checked against its
  // manifest each time, not only at Start, so a model altered since never reaches it.
  if (base::Error err = VerifyImportedVoiceFolder(model_.parent_path())) return base::Fail(err);
  platform::ProcessSpec spec;
  int64_t rate;
  std::chrono::nanoseconds timeout;
  {
    std::lock_guard lk(mu_);
    spec.argv = ArgsLocked();
    spec.argv.insert(spec.argv.begin(), exe_.string());
    spec.working_dir = exe_.parent_path();
    rate = sample_rate_;
    timeout = timeout_.count() > 0 ? timeout_ : std::chrono::nanoseconds(kPiperSynthesisTimeout);
  }
  const size_t limit = OutputLimit(rate, text);
  spec.stdin_mode = platform::StdioMode::kPipe;
  spec.stdin_data = text;
  spec.stdout_mode = platform::StdioMode::kPipe;
  spec.stderr_mode = platform::StdioMode::kPipe;
  spec.capture_limit = limit + 1;
  spec.stderr_capture_limit = kPiperDiagnosticsLimit;
  spec.kill_grace = std::chrono::milliseconds(0);
  // Whatever the program started ends with the utterance, also after a success.
  spec.end_group_at_exit = true;
  // Nor does it outlive this program, however that ends.
  spec.end_with_parent = true;
  base::CancelableContext synthesis_ctx = base::WithTimeout(ctx, timeout);
  base::ScopedCancel end_synthesis(synthesis_ctx.cancel);

  auto started = platform::StartProcess(spec);
  if (!started) return base::Failf("piper start failed: {}", started.error().Message());
  platform::Process child = std::move(*started);

  // Waits in short slices so that a flood of output or the end of a context is seen promptly.
  base::Error failure;
  std::optional<platform::ExitStatus> exited;
  while (!exited && !failure) {
    base::CancelableContext slice = base::WithTimeout(synthesis_ctx.ctx, kPollSlice);
    auto status = child.Wait(slice.ctx);
    slice.cancel();
    if (status) {
      exited = *status;
    } else if (base::Error err = synthesis_ctx.ctx.Err()) {
      failure = err;
    } else if (!base::Is(status.error(), base::DeadlineExceeded())) {
      failure = status.error();
    }
    if (!exited && child.captured_stdout().truncated) failure = OutputTooLong(rate, text, limit);
  }
  if (failure) static_cast<void>(child.Kill());
  const std::string diagnostics = Diagnostics(child.captured_stderr());
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (synthesis_ctx.ctx.IsDone()) {
    return base::Fail(WithDiagnostics(base::Error::New("piper synthesis timed out"), diagnostics));
  }
  if (child.captured_stdout().truncated) return base::Fail(OutputTooLong(rate, text, limit));
  if (!failure && !exited->success()) {
    failure = base::Error::Format("piper exited with {}", platform::ToString(*exited));
  }
  if (failure) return base::Fail(SynthesizeError(WithDiagnostics(failure, diagnostics)));
  const std::string& pcm = child.captured_stdout().data;
  if (pcm.empty()) return base::Fail(SynthesizeError(base::Error::New("piper returned no PCM audio")));
  if (pcm.size() % 2 != 0) {
    return base::Fail(SynthesizeError(base::Error::New("piper returned truncated PCM audio")));
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  return engine::SynthesizedAudio{
      EncodeWAVS16LE(std::span<const uint8_t>(bytes, pcm.size()), static_cast<uint32_t>(rate)),
      rate};
}

base::Error PiperCLI::SpeakContextForLocaleWithPlaybackStarted(const base::Context& ctx,
                                                               const std::string& text,
                                                               const std::string&,
                                                               const std::string&,
                                                               std::function<void()> started) {
  const std::string clean = SanitizeSpeechText(text);
  if (clean.empty()) return {};
  if (base::Error err = ctx.Err()) return err;
  if (base::Error failed = engine::FailedSynthesisOf(ctx, text)) return failed;
  OperationRegistry::Operation op = operations_.Begin(ctx);
  if (base::Error err = op.ctx().Err()) return err;
  int64_t volume;
  std::function<void()> on_complete;
  std::string device;
  std::shared_ptr<platform::AudioContext> audio;
  {
    std::lock_guard lk(mu_);
    volume = volume_;
    on_complete = on_complete_;
    device = output_device_;
    audio = audio_;
  }
  engine::SynthesizedAudio wav = TRY(synthesizeWAV(op.ctx(), clean));
  auto file = TempWAVFile::Create(wav.WAV, "ombrel-piper-*.wav");
  if (!file) return base::Wrap(file.error(), "create piper temp file");
  TRY(playWAVFileWithVolumeOnDeviceForEngine(op.ctx(), audio.get(), file->path().string(), volume,
                                             device, std::move(started)));
  completion_.Start(std::move(on_complete));
  return {};
}

base::Result<engine::SynthesizedAudio> PiperCLI::Synthesize(const std::string& text,
                                                            const std::string& voice_id) {
  return SynthesizeContext(base::Context::Background(), text, voice_id);
}

base::Result<engine::SynthesizedAudio> PiperCLI::SynthesizeContext(const base::Context& ctx,
                                                                   const std::string& text,
                                                                   const std::string&) {
  const std::string clean = SanitizeSpeechText(text);
  if (clean.empty()) return base::Failf("empty text");
  if (base::Error err = ctx.Err()) return base::Fail(err);
  OperationRegistry::Operation op = operations_.Begin(ctx);
  return synthesizeWAV(op.ctx(), clean);
}

std::filesystem::path resolvePiperExePath(const std::filesystem::path& voice_dir) {
  std::error_code ec;
  if (auto dir = platform::ExecutableDir()) {
    const fs::path beside = *dir / "piper" / "piper";
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  // A relative voice folder would be found through the working folder: never run from there.
  if (voice_dir.is_absolute()) {
    const fs::path configured = voice_dir / "piper";
    if (fs::is_regular_file(configured, ec)) return configured;
  }
  return {};
}

}  // namespace ombrel::tts
