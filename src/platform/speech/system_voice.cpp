#include "platform/speech/system_voice.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace ombrel::platform {
namespace {

constexpr int kChunkMs = 10;

// One synthesis in progress. The library's callback reaches it through `current`, set while
// the voice's mutex is held (the events' user data is not on every call).
struct Synthesis {
  const base::Context* ctx;
  const SystemVoiceObserver* observer;
  std::vector<uint8_t> pcm;
  base::Error err;
  bool pending_reported = false;
};

std::mutex& VoiceMutex() {
  static std::mutex mu;
  return mu;
}

Synthesis* current = nullptr;  // guarded by VoiceMutex()

int OnSamples(short* samples, int count, espeak_EVENT*) {
  Synthesis* s = current;
  if (!s) return 0;
  if (samples && count > 0) {
    if (s->pcm.size() + 2 * static_cast<size_t>(count) > kSystemVoiceOutputLimit) {
      s->err = base::Error::Format("the text is too long to speak: its speech exceeds {} minutes",
                                   kSystemVoiceOutputLimit / 2 / kSystemVoiceSampleRate / 60);
      return 1;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
    s->pcm.insert(s->pcm.end(), bytes, bytes + 2 * static_cast<size_t>(count));
  }
  if (base::Error err = s->ctx->Err()) {
    s->err = err;
    return 1;  // abandon: the rest is dropped
  }
  // More follows a chunk with samples; the last call of a synthesis carries none.
  if (samples && count > 0 && !s->pending_reported && s->observer) {
    s->pending_reported = true;
    if (s->observer->pending) s->observer->pending();
    if (s->observer->hold) {
      if (base::Error err = s->observer->hold(*s->ctx)) {
        s->err = err;
        return 1;
      }
    }
  }
  return 0;
}

base::Error Initialise() {
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kChunkMs, nullptr,
                                     espeakINITIALIZE_DONT_EXIT);
  if (rate < 0) return base::Error::New("espeak-ng data not found");
  if (rate != static_cast<int>(kSystemVoiceSampleRate)) {
    return base::Error::Format("espeak-ng speaks at {} Hz, not {}", rate, kSystemVoiceSampleRate);
  }
  espeak_SetSynthCallback(OnSamples);
  return {};
}

}  // namespace

int SystemVoiceWordsPerMinute(int rate) {
  rate = std::clamp(rate, kSystemVoiceMinRate, kSystemVoiceMaxRate);
  const double wpm = espeakRATE_NORMAL * std::pow(3.0, rate / 10.0);
  return std::clamp(static_cast<int>(std::lround(wpm)), espeakRATE_MINIMUM, espeakRATE_MAXIMUM);
}

base::Error ProbeSystemVoice() {
  static const base::Error result = Initialise();
  return base::Wrap(result, "initialize system voice");
}

base::Result<std::vector<uint8_t>> SynthesizeSystemVoicePCM(const base::Context& ctx,
                                                            std::string_view text, int rate,
                                                            const SystemVoiceObserver* observer) {
  TRY(ProbeSystemVoice());
  std::lock_guard lk(VoiceMutex());
  if (base::Error err = ctx.Err()) return base::Fail(err);
  Synthesis s{&ctx, observer, {}, {}, false};
  espeak_SetParameter(espeakRATE, SystemVoiceWordsPerMinute(rate), 0);
  if (observer && observer->started) observer->started();
  const std::string copy(text);  // the library wants a terminated string
  current = &s;
  espeak_ERROR rc = espeak_Synth(copy.c_str(), copy.size() + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8, nullptr, nullptr);
  current = nullptr;
  if (s.err) return base::Fail(s.err);
  if (rc != EE_OK) return base::Failf("system voice synthesis failed (espeak-ng error {})", static_cast<int>(rc));
  if (observer && observer->finished) observer->finished();
  return std::move(s.pcm);
}

}  // namespace ombrel::platform
