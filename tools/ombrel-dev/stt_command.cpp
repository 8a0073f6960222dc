// ombrel-dev stt: transcribes a WAV with one recognition processor and prints the final
// transcript as one JSON line, {"processor":ID,"language":CODE,"text":T,"confidence":C}.
// The processor's model folder is looked up below --models DIR, else below the model
// locator's roots (the program's models, then the user's).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/text/quote.h"
#include "engine/models/model_manager.h"
#include "engine/speechlang/speechlang.h"
#include "engine/stt/processor_catalogue.h"
#include "engine/stt/stt_factory.h"
#include "ombrel-dev/cli.h"
#include "sherpa/runtime.h"
#include "sherpa/wave.h"

namespace ombrel::dev {
namespace {

// The capture's block size: the recogniser sees the audio as the engine would feed it.
constexpr size_t kFeedBlock = 512;

base::Result<models::ModelManager> Locator(const Flags& flags) {
  if (auto root = flags.Get("models")) return models::ModelManager(*root, *root);
  return models::NewModelManager({});
}

base::Result<std::string> ModelDir(const models::ModelManager& locator,
                                   const std::string& processor) {
  models::STTProcessorStatus status = locator.CheckSTTProcessorWithValidator(processor);
  if (status.Installed) return status.ModelDir;
  std::string missing;
  for (const auto& m : status.Missing) missing += (missing.empty() ? "" : ", ") + m;
  std::string looked = base::Quote((locator.UserDir() / "stt").string());
  if (!locator.BundledDir().empty()) {
    looked = base::Quote((locator.BundledDir() / "stt").string()) + " and " + looked;
  }
  return base::Failf("{} is not installed (looked in {}): missing {}", status.ID, looked,
                     missing);
}

std::vector<int16_t> ToSamples(const std::vector<float>& f) {
  std::vector<int16_t> out(f.size());
  for (size_t i = 0; i < f.size(); ++i) {
    out[i] = static_cast<int16_t>(std::lround(std::clamp(f[i] * 32768.0f, -32768.0f, 32767.0f)));
  }
  return out;
}

base::Error Run(const Flags& flags) {
  TRY(sherpa::CheckRuntime());
  const std::string language = flags.Get("lang").value_or("en");
  const std::string processor = stt::ResolveProcessorID(
      flags.Get("processor").value_or(stt::DefaultProcessorForLanguage(language)));
  sherpa::Wave wave = TRY(sherpa::ReadWave(*flags.Get("wav")));
  models::ModelManager locator = TRY(Locator(flags));
  std::string dir = TRY(ModelDir(locator, processor));
  std::shared_ptr<engine::STTEngine> recognizer =
      TRY(stt::NewSTTForProcessor(processor, dir, language, false));
  // A model that loads but fails while running stops the recogniser: that is this run's error.
  base::Error fault;
  if (auto* reporter = dynamic_cast<engine::runtimeFaultReporter*>(recognizer.get())) {
    reporter->SetOnRuntimeFault([&fault](const base::Error& err) { fault = err; });
  }
  TRY(recognizer->Start());
  std::vector<int16_t> samples = ToSamples(wave.samples);
  for (size_t at = 0; at < samples.size(); at += kFeedBlock) {
    recognizer->FeedSamples(
        std::span(samples).subspan(at, std::min(kFeedBlock, samples.size() - at)));
  }
  engine::STTResult result = recognizer->GetFinalResult();
  (void)recognizer->Close();
  if (fault) return fault;
  PrintJsonLine({{"processor", processor},
                 {"language", speechlang::Normalize(language).code},
                 {"text", result.Text},
                 {"confidence", result.Confidence}});
  return {};
}

}  // namespace

int RunStt(const Command& self, Args args) {
  static constexpr std::array<std::string_view, 4> kFlags{"wav", "processor", "lang", "models"};
  auto flags = ParseFlags(args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (!flags->Get("wav")) return ReportUsage(self, "--wav is required");
  if (auto err = Run(*flags)) return ReportError(self, err);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"stt", "--wav FILE [--processor ID] [--lang TAG] [--models DIR]",
    "print the final transcript of a 16 kHz mono 16-bit WAV from one recognition "
    "processor",
    RunStt}};
}  // namespace

}  // namespace ombrel::dev
