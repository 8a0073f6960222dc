// End to end, measured: the time from the last speech sample of a spoken manual command to its
// first key-down, through the real pipeline (file capture in real time, Silero VAD, the
// offline recogniser with the trained test recogniser, the local resolver with the profile's
// manual commands, execution under the lease, the blocked-keybind policy, the desktop
// injector). Each phrase is spoken by espeak-ng once and played --runs times in one process.
//
// The time is split into the waits the engine imposes by design and our own processing:
//   vad mode:  VAD minimum silence (last speech sample to the detector's end of speech),
//              silence grace (end of speech to the recording's end), then recognition (the
//              final decode) and dispatch (the controller, resolution, execution and the
//              injector, up to the first key-down); and at the start, the first loud sample
//              to the recording's start as a microphone would have it (the audio of the
//              blocks up to the one the start came after, and the time since that block);
//   ptt mode:  the key is released at the last speech sample; the release delay runs to the
//              recording's end, then recognition and dispatch as above.
// Also: the recogniser's real-time factor on the phrases, the resolver's cost per command,
// peak resident memory and the CPU used while listening to silence.
//
//   build/bench/e2e_bench [--runs N] [--mode vad|ptt|both] [--profile F.json]
//                         [--inject record|xtest] [--json OUT.json]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/file_capture.h"
#include "engine/audio/wav_header.h"
#include "engine/models/model_manager.h"
#include "engine/pipeline/pipeline.h"
#include "engine/stt/stt_factory.h"
#include "engine/vad/sherpa_vad.h"
#include "engine/vad/speech_detector.h"
#include "ombrel-dev/listen_assembly.h"
#include "platform/process/process.h"
#include "sherpa/runtime.h"
#include "sherpa/wave.h"
#include "timed_components.h"

namespace ombrel::bench {
namespace {

constexpr int64_t kRate = 16000;
// Where the engine's waits are fixed: the detector's minimum silence, the default silence
// grace and the default push-to-talk release delay.
constexpr double kVADMinSilenceMs = 400;
constexpr double kSilenceGraceMs = 75;
constexpr double kReleaseDelayMs = 200;

struct Phrase {
  std::string text;
  std::vector<int16_t> samples;  // 1 s of silence, the phrase, 1 s of silence
  int64_t speechStart = 0, speechEnd = 0;  // first and last loud sample
};

base::Result<std::vector<int16_t>> ReadSamples(const std::filesystem::path& wav) {
  sherpa::Wave w = TRY(sherpa::ReadWave(wav));
  std::vector<int16_t> out;
  out.reserve(w.samples.size());
  for (float f : w.samples) out.push_back(static_cast<int16_t>(std::lround(f * 32768.f)));
  return out;
}

base::Error WriteWav(const std::filesystem::path& path, const std::vector<int16_t>& s) {
  const auto bytes = static_cast<uint32_t>(s.size() * sizeof(int16_t));
  const auto header = audio::buildWAVHeader(bytes, kRate);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  out.write(reinterpret_cast<const char*>(s.data()), bytes);
  return out ? base::Error{} : base::Error::Format("write {}", path.string());
}

base::Result<Phrase> SpeakPhrase(const std::filesystem::path& dir, const std::string& text,
                                 size_t n) {
  const auto wav = dir / ("phrase" + std::to_string(n) + ".wav");
  const auto spans = dir / ("phrase" + std::to_string(n) + ".spans");
  platform::ProcessSpec spec;
  spec.argv = {(std::filesystem::path(OMBREL_SOURCE_DIR) / "tests/fixtures/make_speech.sh").string(),
               wav.string(), spans.string(), text};
  auto ran = platform::Run(base::Context::Background(), spec);
  if (!ran) return base::Fail(ran.error());
  if (!ran->status.success()) {
    return base::Failf("make_speech.sh: {}", platform::ToString(ran->status));
  }
  Phrase p;
  p.text = text;
  p.samples = TRY(ReadSamples(wav));
  // espeak-ng pads its speech with quiet samples; the last sample above -40 dBFS ends it.
  constexpr int16_t kLoud = 328;
  for (size_t i = 0; i < p.samples.size(); ++i) {
    if (std::abs(p.samples[i]) >= kLoud) {
      if (p.speechStart == 0) p.speechStart = static_cast<int64_t>(i);
      p.speechEnd = static_cast<int64_t>(i);
    }
  }
  return p;
}

struct ModeResult {
  std::map<std::string, std::vector<double>> parts;  // per utterance, in ms
  size_t utterances = 0, acted = 0;
  std::vector<std::string> misheard;
  double idleCpuPercent = 0;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Setup {
  models::ModelManager* locator;
  std::string processorDir;
  dev::ListenProfile profile;
  std::string inject;
  std::filesystem::path work;
};

base::Result<ModeResult> RunMode(const Setup& s, const std::vector<Phrase>& phrases, int runs,
                                 bool ptt) {
  // The stream: every phrase once per run, then quiet to measure listening cost.
  constexpr int64_t kIdleSeconds = 5;
  std::vector<int16_t> stream;
  std::vector<int64_t> starts, ends, firstLoud;
  std::vector<std::string> expected;
  for (int r = 0; r < runs; ++r) {
    for (const Phrase& p : phrases) {
      const int64_t base = static_cast<int64_t>(stream.size());
      firstLoud.push_back(base + p.speechStart);
      starts.push_back(base + p.speechStart - kRate / 4);
      ends.push_back(base + p.speechEnd);
      expected.push_back(p.text);
      stream.insert(stream.end(), p.samples.begin(), p.samples.end());
    }
  }
  const int64_t idleFrom = static_cast<int64_t>(stream.size());
  stream.resize(stream.size() + kIdleSeconds * kRate + kRate, 0);
  const auto wav = s.work / (ptt ? "stream-ptt.wav" : "stream-vad.wav");
  TRY(WriteWav(wav, stream));

  Timeline t;
  auto key = ptt ? std::make_shared<dev::ScriptedPTT>("profile") : nullptr;
  StampingCapture::Key press;
  if (key) press = [key](bool down) { key->Apply(down); };
  auto capture = std::make_shared<StampingCapture>(wav.string(), starts, ends, press, t);
  auto vad = std::make_shared<TimedVAD>(TRY(vad::NewSherpaVAD(s.locator->GetVADModelPath())), t);
  auto stt = std::make_shared<TimedSTT>(
      TRY(stt::NewSTTForProcessor("processor-c", s.processorDir, "en", false)), t);
  auto synth = std::make_shared<TimedSynth>(TRY(dev::NewListenSynth(s.inject)), t);
  auto resolver = TRY(dev::NewListenResolver(s.profile));
  auto player = TRY(dev::NewListenPlayer("silent", nullptr));
  auto pipeline = engine::NewPipeline(capture, vad, stt, nullptr, key, nullptr, resolver,
                                      dev::NewListenInputChain(synth, nullptr), nullptr, player,
                                      nullptr, nullptr, nullptr, nullptr);
  TRY(dev::ApplyListenProfile(*pipeline, s.profile));
  pipeline->SetAccountIDProvider([] { return std::string(); });  // signed out: manual only
  if (ptt) pipeline->SetPTTModes(true, false);
  TRY(pipeline->Start());

  ModeResult out;
  while (capture->Delivered() < idleFrom + kRate) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double cpu0 = CpuSeconds();
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds - 1));
  out.idleCpuPercent = (CpuSeconds() - cpu0) / Ms(Clock::now() - wall0).count() * 1e5;
  base::Error stopped = pipeline->Stop();
  stopped = base::Join(stopped, resolver->Close());
  TRY(stopped);

  std::lock_guard lk(t.mu);
  out.utterances = t.lastSpeech.size();
  // A file's block comes at the time of its first sample, a microphone's after its last: what
  // the start waited for is the audio up to the end of the last block before it, then the time
  // since that block came.
  for (size_t u = 0; !ptt && u < firstLoud.size(); ++u) {
    for (const auto at : t.recordingStarts) {
      auto block = std::upper_bound(t.blocks.begin(), t.blocks.end(), at,
                                    [](Clock::time_point x, const auto& b) { return x < b.first; });
      if (block == t.blocks.begin()) continue;
      --block;
      if (block->second <= firstLoud[u]) continue;
      if (u + 1 < firstLoud.size() && block->second > firstLoud[u + 1]) break;
      out.parts["speech_start_wait"].push_back(
          static_cast<double>(block->second - firstLoud[u]) * 1000.0 / kRate +
          Ms(at - block->first).count());
      break;
    }
  }
  auto firstAfter = [](const std::vector<Clock::time_point>& v, Clock::time_point at,
                       Clock::time_point before) -> std::optional<Clock::time_point> {
    for (auto x : v) {
      if (x >= at && x < before) return x;
    }
    return std::nullopt;
  };
  for (size_t u = 0; u < t.lastSpeech.size(); ++u) {
    const auto t0 = t.lastSpeech[u];
    const auto limit = u + 1 < t.lastSpeech.size() ? t.lastSpeech[u + 1] : Clock::time_point::max();
    std::optional<size_t> fin;
    for (size_t f = 0; f < t.finals.size(); ++f) {
      if (t.finals[f].first >= t0 && t.finals[f].first < limit) {
        fin = f;
        break;
      }
    }
    if (!fin) continue;
    if (t.heard[*fin] != expected[u]) out.misheard.push_back(t.heard[*fin]);
    const auto [decodeStart, decodeEnd] = t.finals[*fin];
    const auto key = firstAfter(t.keyDowns, decodeEnd, limit);
    if (!key) continue;
    ++out.acted;
    const double total = Ms(*key - t0).count();
    const double recognition = Ms(decodeEnd - decodeStart).count();
    const double dispatch = Ms(*key - decodeEnd).count();
    out.parts["total"].push_back(total);
    out.parts["recognition"].push_back(recognition);
    out.parts["dispatch"].push_back(dispatch);
    out.parts["own"].push_back(recognition + dispatch);
    if (ptt) {
      out.parts["release_wait"].push_back(Ms(decodeStart - t0).count());
    } else {
      const auto vadEnd = firstAfter(t.vadEnds, t0, decodeStart);
      if (!vadEnd) continue;
      out.parts["vad_min_silence_wait"].push_back(Ms(*vadEnd - t0).count());
      out.parts["silence_grace_wait"].push_back(Ms(decodeStart - *vadEnd).count());
    }
  }
  return out;
}

// The detector alone, fed each phrase in its 512-sample windows as fast as it runs: how long
// after the last loud sample it reports the end of speech, in audio time. At the configured
// minimum silence that is the detector's own share of the real-time wait; at one window of
// minimum silence it is what the model itself holds on after the speech (its probability
// staying over the threshold).
base::Result<std::vector<double>> DetectorEndDelays(const Setup& s, const std::vector<Phrase>& phrases,
                                                    float minSilenceSeconds) {
  sherpa::VadConfig config = vad::DetectorConfig(s.locator->GetVADModelPath(), 0.5f);
  config.min_silence_duration = minSilenceSeconds;
  auto factory = vad::SherpaDetectorFactory();
  std::vector<double> out;
  constexpr size_t kWindow = 512;
  for (const Phrase& p : phrases) {
    auto detector = TRY(factory(config));
    std::vector<float> window(kWindow);
    bool speaking = false;
    for (size_t at = 0; at + kWindow <= p.samples.size(); at += kWindow) {
      for (size_t i = 0; i < kWindow; ++i) window[i] = p.samples[at + i] * (1.0f / 32768.0f);
      TRY(detector->AcceptWaveform(window));
      const bool now = detector->Detected();
      const auto end = static_cast<int64_t>(at + kWindow);
      if (speaking && !now && end > p.speechEnd) {
        out.push_back(static_cast<double>(end - p.speechEnd) * 1000.0 / kRate);
        break;
      }
      speaking = now;
    }
  }
  return out;
}

// The recogniser alone: decode time over audio time, per phrase (speech and its padding).
base::Result<double> RealTimeFactor(const Setup& s, const std::vector<Phrase>& phrases) {
  auto stt = TRY(stt::NewSTTForProcessor("processor-c", s.processorDir, "en", false));
  TRY(stt->Start());
  double audioMs = 0, decodeMs = 0;
  for (int r = 0; r < 5; ++r) {
    for (const Phrase& p : phrases) {
      stt->Reset();
      const auto begin = Clock::now();
      stt->FeedSamples(p.samples);
      (void)stt->GetFinalResult();
      decodeMs += Ms(Clock::now() - begin).count();
      audioMs += static_cast<double>(p.samples.size()) * 1000.0 / kRate;
    }
  }
  TRY(stt->Stop());
  return decodeMs / audioMs;
}

// Manual-only resolution (what a signed-out command runs) per phrase.
base::Result<double> ResolverMicros(const Setup& s, const std::vector<Phrase>& phrases) {
  auto r = TRY(dev::NewListenResolver(s.profile));
  std::vector<double> each;
  for (int i = 0; i < 2000; ++i) {
    for (const Phrase& p : phrases) {
      const auto begin = Clock::now();
      auto res = r->ResolveManualOnly(p.text, s.profile.configuration.ProfileID, "");
      each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      if (!res.Matched) return base::Failf("\"{}\" does not match the profile", p.text);
    }
  }
  TRY(r->Close());
  return Summarise(each).median;
}

std::optional<std::string> Arg(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == "--" + name) return argv[i + 1];
  }
  return std::nullopt;
}

base::Error Main(int argc, char** argv) {
  TRY(sherpa::CheckRuntime());
  const int runs = std::stoi(Arg(argc, argv, "runs").value_or("10"));
  const std::string mode = Arg(argc, argv, "mode").value_or("both");
  const std::filesystem::path source(OMBREL_SOURCE_DIR);
  const std::string profilePath =
      Arg(argc, argv, "profile").value_or((source / "tests/fixtures/e2e/profile.json").string());

  const auto work = std::filesystem::temp_directory_path() /
                    ("ombrel-e2e-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work / "models/vad");
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() { std::filesystem::remove_all(p); }
  } cleanup{work};
  std::filesystem::create_symlink(source / "third_party/silero-vad/silero_vad_v5.onnx",
                                  work / "models/vad/silero_vad.onnx");
  std::filesystem::create_directory_symlink(source / "tests/fixtures/test-recogniser/stt",
                                            work / "models/stt");
  models::ModelManager locator((work / "models").string(), (work / "models").string());
  models::STTProcessorStatus status = locator.CheckSTTProcessorWithValidator("processor-c");
  if (!status.Installed) return base::Error::New("the test recogniser is not in place");

  Setup s{&locator, status.ModelDir, TRY(dev::ReadListenProfile(profilePath)),
          Arg(argc, argv, "inject").value_or("record"), work};
  std::vector<Phrase> phrases;
  for (const auto& c : s.profile.commands.ManualCommands) {
    if (c.Enabled) phrases.push_back(TRY(SpeakPhrase(work, c.Phrase, phrases.size())));
  }

  nlohmann::ordered_json report;
  report["runs"] = runs;
  report["phrases"] = nlohmann::json::array();
  for (const auto& p : phrases) report["phrases"].push_back(p.text);
  report["fixed_ms"] = {{"vad_min_silence", kVADMinSilenceMs},
                        {"silence_grace", kSilenceGraceMs},
                        {"release_delay", kReleaseDelayMs}};
  for (bool ptt : {false, true}) {
    const char* name = ptt ? "ptt" : "vad";
    if (mode != "both" && mode != name) continue;
    ModeResult m = TRY(RunMode(s, phrases, runs, ptt));
    auto& j = report[name];
    j["utterances"] = m.utterances;
    j["acted"] = m.acted;
    j["misheard"] = m.misheard;
    for (const auto& [part, values] : m.parts) {
      const Stats st = Summarise(values);
      j["ms"][part] = {{"median", st.median}, {"p95", st.p95}};
    }
    j["idle_cpu_percent_of_one_core"] = m.idleCpuPercent;
  }
  if (mode != "ptt") {
    // Where the voice-activity wait goes (see DetectorEndDelays); the real-time figure above
    // less the configured one is what capture, scheduling and the edge task add.
    const Stats configured = Summarise(TRY(DetectorEndDelays(s, phrases, kVADMinSilenceMs / 1000)));
    const Stats held = Summarise(TRY(DetectorEndDelays(s, phrases, 512.0f / kRate)));
    report["vad_detector_ms"] = {
        {"end_at_configured_silence", {{"median", configured.median}, {"p95", configured.p95}}},
        {"end_at_one_window_of_silence", {{"median", held.median}, {"p95", held.p95}}}};
  }
  report["recogniser_rtf"] = TRY(RealTimeFactor(s, phrases));
  report["resolver_us_per_command"] = TRY(ResolverMicros(s, phrases));
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  report["peak_rss_mib"] = static_cast<double>(u.ru_maxrss) / 1024.0;

  const std::string text = report.dump(2);
  std::printf("%s\n", text.c_str());
  if (auto out = Arg(argc, argv, "json")) std::ofstream(*out) << text << "\n";
  return {};
}

}  // namespace
}  // namespace ombrel::bench

int main(int argc, char** argv) {
  if (auto err = ombrel::bench::Main(argc, argv)) {
    std::fprintf(stderr, "e2e_bench: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
