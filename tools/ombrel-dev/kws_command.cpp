// ombrel-dev kws: runs wake-word spotting over a WAV and prints one JSON line per detection,
// {"keyword":"system"|"profile","time_ms":N}, N being the end of the audio chunk it fired in.
#include <array>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/kws/sherpa_kws.h"
#include "base/text/quote.h"
#include "engine/models/model_manager.h"
#include "ombrel-dev/cli.h"
#include "sherpa/runtime.h"
#include "sherpa/wave.h"

namespace ombrel::dev {
namespace {

// Blocks of the size the voice-activity loop's detector frames use.
constexpr size_t kChunk = 512;

// --model, else the keyword model folder the model locator finds for this program.
base::Result<std::filesystem::path> ModelDir(const Flags& flags) {
  if (auto m = flags.Get("model")) return std::filesystem::path(*m);
  models::ModelManager locator = TRY(models::NewModelManager({}));
  return locator.GetKWSModelDir();
}

base::Error Run(const Flags& flags) {
  TRY(sherpa::CheckRuntime());
  sherpa::Wave wave = TRY(sherpa::ReadWave(*flags.Get("wav")));
  const std::filesystem::path model_dir = TRY(ModelDir(flags));
  std::shared_ptr<kws::SherpaKWS> spotter = TRY(kws::NewSherpaKWS(model_dir));
  TRY_WRAP(spotter->SetKeywords(flags.Get("keywords").value_or(""),
                                flags.Get("profile").value_or("")),
           "set keywords for model folder " + base::Quote(model_dir.string()));

  base::Error fault;
  spotter->SetOnRuntimeFault([&fault](const base::Error& err) { fault = err; });
  engine::Samples samples;
  samples.reserve(wave.samples.size());
  for (float f : wave.samples) samples.push_back(static_cast<int16_t>(std::lround(f * 32768.0f)));
  for (size_t at = 0; at < samples.size(); at += kChunk) {
    size_t n = std::min(kChunk, samples.size() - at);
    std::string keyword = spotter->Process(engine::SampleSpan(samples.data() + at, n));
    if (fault) return fault;
    if (keyword.empty()) continue;
    int64_t end = static_cast<int64_t>(at + n);
    PrintJsonLine({{"keyword", keyword}, {"time_ms", end * 1000 / wave.sample_rate}});
  }
  return spotter->Close();
}

}  // namespace

int RunKws(const Command& self, Args args) {
  static constexpr std::array<std::string_view, 4> kFlags{"keywords", "profile", "wav", "model"};
  auto flags = ParseFlags(args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (!flags->Get("wav")) return ReportUsage(self, "--wav is required");
  if (!flags->Get("keywords") && !flags->Get("profile")) {
    return ReportUsage(self, "--keywords or --profile is required");
  }
  if (auto err = Run(*flags)) return ReportError(self, err);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"kws", "--keywords PHRASE [--profile PHRASE] --wav FILE [--model DIR]",
    "print the wake words (system, profile) spotted in a 16 kHz mono 16-bit WAV",
    RunKws}};
}  // namespace

}  // namespace ombrel::dev
