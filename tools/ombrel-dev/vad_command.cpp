// ombrel-dev vad: runs voice-activity detection over a WAV and prints one JSON line per speech
// segment, {"start_ms":N,"end_ms":M}, as each is found.
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "ombrel-dev/cli.h"
#include "sherpa/runtime.h"
#include "sherpa/vad.h"
#include "sherpa/wave.h"

namespace ombrel::dev {
namespace {

// --model, else $OMBREL_VAD_MODEL, else the Silero v5 model of the source tree's set-up.
std::string ModelPath(const Flags& flags) {
  if (auto m = flags.Get("model")) return *m;
  if (const char* env = std::getenv("OMBREL_VAD_MODEL"); env && *env) return env;
  return OMBREL_DEFAULT_VAD_MODEL;
}

int64_t Millis(int64_t samples, int sample_rate) { return samples * 1000 / sample_rate; }

void PrintSegments(sherpa::VoiceActivityDetector& vad, int sample_rate) {
  while (auto s = vad.PopSegment()) {
    int64_t end = s->start + static_cast<int64_t>(s->samples.size());
    PrintJsonLine(
        {{"start_ms", Millis(s->start, sample_rate)}, {"end_ms", Millis(end, sample_rate)}});
  }
}

base::Error Run(const Flags& flags) {
  TRY(sherpa::CheckRuntime());
  sherpa::Wave wave = TRY(sherpa::ReadWave(*flags.Get("wav")));
  sherpa::VadConfig config;
  config.model = ModelPath(flags);
  sherpa::VoiceActivityDetector vad = TRY(sherpa::NewVoiceActivityDetector(config));

  const size_t chunk = static_cast<size_t>(wave.sample_rate);  // print segments as they end
  for (size_t at = 0; at < wave.samples.size(); at += chunk) {
    TRY(vad.AcceptWaveform(wave.samples.data() + at, std::min(chunk, wave.samples.size() - at)));
    PrintSegments(vad, wave.sample_rate);
  }
  TRY(vad.Flush());
  PrintSegments(vad, wave.sample_rate);
  return {};
}

}  // namespace

int RunVad(const Command& self, Args args) {
  static constexpr std::array<std::string_view, 2> kFlags{"wav", "model"};
  auto flags = ParseFlags(args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (!flags->Get("wav")) return ReportUsage(self, "--wav is required");
  if (auto err = Run(*flags)) return ReportError(self, err);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"vad", "--wav FILE [--model PATH]",
    "print the speech segments that voice-activity detection finds in a 16 kHz mono "
    "16-bit WAV",
    RunVad}};
}  // namespace

}  // namespace ombrel::dev
