#include "sherpa/offline_tts.h"

#include <cstring>

#include "sherpa/c_api.h"
#include "sherpa/guarded.h"
#include "sherpa/model_rules.h"

namespace ombrel::sherpa {
namespace {

const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

int32_t OnChunk(const float* samples, int32_t n, void* arg) {
  const auto* cb = static_cast<const SpeechChunkCallback*>(arg);
  if (!*cb) return 1;
  return (*cb)(std::span<const float>(samples, n > 0 ? static_cast<size_t>(n) : 0)) ? 1 : 0;
}

}  // namespace

namespace {

// The runtime ends the process on a model its loader cannot use.
base::Error CheckModels(const OfflineTtsSpec& spec) {
  if (spec.family == "vits") return CheckVitsModel(spec.model);
  if (spec.family == "kokoro") return CheckKokoroModel(spec.model, spec.voices);
  if (spec.family == "matcha") return CheckMatchaModel(spec.model, spec.vocoder);
  return base::Error::Format("unknown speech model family {}", spec.family);
}

}  // namespace

base::Result<std::unique_ptr<OfflineTts>> OfflineTts::Create(const OfflineTtsSpec& spec) {
  TRY_WRAP(CheckModels(spec), "failed to create OfflineTts");
  SherpaOnnxOfflineTtsConfig c;
  std::memset(&c, 0, sizeof c);  // unset fields take the runtime's defaults
  c.model.num_threads = spec.num_threads;
  c.model.debug = 0;
  c.model.provider = "cpu";
  if (spec.family == "vits") {
    c.model.vits.model = OrNull(spec.model);
    c.model.vits.tokens = OrNull(spec.tokens);
    c.model.vits.data_dir = OrNull(spec.data_dir);
  } else if (spec.family == "kokoro") {
    c.model.kokoro.model = OrNull(spec.model);
    c.model.kokoro.voices = OrNull(spec.voices);
    c.model.kokoro.tokens = OrNull(spec.tokens);
    c.model.kokoro.data_dir = OrNull(spec.data_dir);
    c.model.kokoro.lexicon = OrNull(spec.lexicon);
    c.model.kokoro.lang = OrNull(spec.lang);
    c.model.kokoro.length_scale = 1.0f;
  } else if (spec.family == "matcha") {
    c.model.matcha.acoustic_model = OrNull(spec.model);
    c.model.matcha.tokens = OrNull(spec.tokens);
    c.model.matcha.vocoder = OrNull(spec.vocoder);
    c.model.matcha.data_dir = OrNull(spec.data_dir);
  } else {
    return base::Failf("unknown speech model family {}", spec.family);
  }
  auto created = Guarded([&] { return SherpaOnnxCreateOfflineTts(&c); });
  if (!created) return base::Fail(base::Wrap(created.error(), "failed to create OfflineTts"));
  const SherpaOnnxOfflineTts* tts = *created;
  if (!tts) return base::Failf("failed to create OfflineTts");
  return std::unique_ptr<OfflineTts>(new OfflineTts(tts));
}

OfflineTts::~OfflineTts() { SherpaOnnxDestroyOfflineTts(tts_); }

int32_t OfflineTts::SampleRate() const { return SherpaOnnxOfflineTtsSampleRate(tts_); }

GeneratedSpeech OfflineTts::Generate(const std::string& text, int32_t speaker, float speed,
                                     const SpeechChunkCallback& on_chunk) {
  GeneratedSpeech out;
  if (failure_) {
    out.error = failure_;
    return out;
  }
  auto generated = Guarded([&] {
    return SherpaOnnxOfflineTtsGenerateWithCallbackWithArg(
        tts_, text.c_str(), speaker, speed, OnChunk, const_cast<SpeechChunkCallback*>(&on_chunk));
  });
  if (!generated) {
    failure_ = base::Wrap(generated.error(), "speech synthesis failed");
    out.error = failure_;
    return out;
  }
  const SherpaOnnxGeneratedAudio* audio = *generated;
  if (!audio) return out;
  if (audio->samples && audio->n > 0) out.samples.assign(audio->samples, audio->samples + audio->n);
  out.sample_rate = audio->sample_rate;
  SherpaOnnxDestroyOfflineTtsGeneratedAudio(audio);
  return out;
}

}  // namespace ombrel::sherpa
