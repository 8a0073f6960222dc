// The offline recogniser's final decode, the part of a push-to-talk command's own processing
// that is not dispatch: the end-to-end fixture's phrases spoken by espeak-ng, each cut as the
// push-to-talk road records it (a quarter second before the speech to the 200 ms release
// delay after it), decoded by the test recogniser with its processor's configuration.
//
// Three views, every decode's text checked against its phrase:
//   final: OfflineSTT::GetFinalResult, as the engine calls it, the first decode after the
//          recogniser is made apart from the later ones;
//   parts: the same utterances through the runtime's calls one by one (samples to float,
//          stream, waveform with its features, decode, result), wall time and page faults,
//          and how long the decoding thread waited, ready to run, for a CPU (the load's share);
//   warm-up: the first decode of a fresh native recogniser, with and without a decode of one
//          second of silence before it, wall time and page faults.
//
// --gap-ms leaves the recogniser idle before each decode, as between spoken commands (the
// runtime's threads then sleep and its caches go cold).
//
// --threads N and --provider P set the parts view's runtime threads and provider string in
// place of the processor's (the runtime reads "cpu:FILE" as session settings from FILE, for
// instance "ProfilingFilePrefix=PREFIX" for a per-operator profile). --model-dir decodes
// with another model folder of the same processor.
//
//   build/bench/offline_decode_bench [--runs N] [--gap-ms MS] [--threads N] [--provider P]
//                                    [--model-dir DIR] [--json OUT.json]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "engine/stt/audio_samples.h"
#include "engine/stt/offline_recognizer.h"
#include "engine/stt/offline_stt.h"
#include "engine/stt/offline_stt_config.h"
#include "engine/stt/processor_catalogue.h"
#include "engine/stt/stt_factory.h"
#include "platform/process/low_priority_thread.h"
#include "platform/process/process.h"
#include "runqueue_wait.h"
#include "sherpa/runtime.h"
#include "sherpa/wave.h"

namespace ombrel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int64_t kRate = 16000;
constexpr int64_t kLead = kRate / 4;         // the key goes down a quarter second early
constexpr int64_t kTail = kRate * 200 / 1000;  // the release delay
constexpr size_t kFeedBlock = 512;

const fs::path kSource(OMBREL_SOURCE_DIR);

struct Utterance {
  std::string text;
  std::vector<int16_t> samples;
};

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == "--" + name) return argv[i + 1];
  }
  return fallback;
}

base::Result<std::vector<std::string>> Phrases() {
  std::ifstream in(kSource / "tests/fixtures/e2e/profile.json");
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded()) return base::Failf("read the end-to-end profile");
  std::vector<std::string> out;
  for (const auto& c : doc.at("manualCommands")) out.push_back(c.at("phrase"));
  return out;
}

base::Result<std::vector<Utterance>> Speak(const fs::path& work) {
  std::vector<Utterance> out;
  size_t n = 0;
  for (const std::string& text : TRY(Phrases())) {
    const fs::path wav = work / fmt::format("phrase{}.wav", n), spans = work / fmt::format("phrase{}.spans", n);
    ++n;
    platform::ProcessSpec spec;
    spec.argv = {(kSource / "tests/fixtures/make_speech.sh").string(), wav.string(), spans.string(), text};
    auto ran = platform::Run(base::Context::Background(), spec);
    if (!ran) return base::Fail(ran.error());
    if (!ran->status.success()) return base::Failf("make_speech.sh: {}", platform::ToString(ran->status));
    sherpa::Wave w = TRY(sherpa::ReadWave(wav));
    std::vector<int16_t> all;
    for (float f : w.samples) all.push_back(static_cast<int16_t>(std::lround(f * 32768.f)));
    // espeak-ng pads its speech with quiet samples; the loud ones (-40 dBFS) bound it.
    int64_t first = -1, last = -1;
    for (size_t i = 0; i < all.size(); ++i) {
      if (std::abs(all[i]) >= 328) {
        if (first < 0) first = static_cast<int64_t>(i);
        last = static_cast<int64_t>(i);
      }
    }
    if (first < 0) return base::Failf("no speech in {}", wav.string());
    const int64_t from = std::max<int64_t>(0, first - kLead);
    const int64_t to = std::min<int64_t>(static_cast<int64_t>(all.size()), last + 1 + kTail);
    out.push_back({text, std::vector<int16_t>(all.begin() + from, all.begin() + to)});
  }
  return out;
}

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

struct Report {
  nlohmann::json lines = nlohmann::json::array();
  void Add(const std::string& metric, const std::vector<double>& ms, const std::string& unit = "ms") {
    nlohmann::json l{{"metric", metric}, {"unit", unit}, {"count", ms.size()},
                     {"median", Percentile(ms, 0.5)}, {"p95", Percentile(ms, 0.95)}};
    std::printf("%s\n", l.dump().c_str());
    lines.push_back(std::move(l));
  }
};

// The recogniser as the engine makes it: the first decode after it is made, then the rest.
base::Error Final(const std::string& dir, const std::vector<Utterance>& us, int runs, Ms gap,
                  Report& report, std::vector<std::string>& wrong) {
  std::vector<double> first, later;
  for (int r = 0; r < runs; ++r) {
    auto stt = TRY(stt::NewSTTForProcessor(stt::kProcessorC, dir, "en", false));
    TRY(stt->Start());
    bool made = true;
    for (const Utterance& u : us) {
      for (size_t at = 0; at < u.samples.size(); at += kFeedBlock) {
        stt->FeedSamples(std::span(u.samples).subspan(at, std::min(kFeedBlock, u.samples.size() - at)));
      }
      std::this_thread::sleep_for(gap);
      const auto begin = Clock::now();
      const engine::STTResult res = stt->GetFinalResult();
      (made ? first : later).push_back(Ms(Clock::now() - begin).count());
      made = false;
      if (res.Text != u.text) wrong.push_back(fmt::format("final: {:?} heard as {:?}", u.text, res.Text));
    }
    TRY(stt->Close());
  }
  report.Add("final_first_after_create", first);
  report.Add("final_later", later);
  return {};
}

struct Native {
  const SherpaOnnxOfflineRecognizer* rec = nullptr;
  ~Native() {
    if (rec) SherpaOnnxDestroyOfflineRecognizer(rec);
  }
};

base::Error MakeNative(const std::string& dir, int threads, const std::string& provider, Native& out) {
  stt::OfflineSTTConfig c = stt::offlineSTTConfigForProcessor(stt::kProcessorC, dir, "en", false);
  if (threads > 0) c.NumThreads = threads;
  if (!provider.empty()) c.Provider = provider;
  const stt::OfflineRecognizerNativeConfig n = TRY(stt::offlineRecognizerNativeConfig(c));
  const SherpaOnnxOfflineRecognizerConfig native = n.Native();
  // As the engine makes it: its pool threads at the lowest priority (offline_recognizer.cpp).
  platform::RunAtLowestPriority([&] { out.rec = SherpaOnnxCreateOfflineRecognizer(&native); });
  return out.rec ? base::Error() : base::Error::New("the runtime made no recogniser");
}

std::string Decode(const SherpaOnnxOfflineRecognizer* rec, std::span<const int16_t> samples) {
  std::vector<float> f = stt::ToRuntimeSamples(samples);
  const SherpaOnnxOfflineStream* s = SherpaOnnxCreateOfflineStream(rec);
  SherpaOnnxAcceptWaveformOffline(s, static_cast<int32_t>(kRate), f.data(), static_cast<int32_t>(f.size()));
  SherpaOnnxDecodeOfflineStream(rec, s);
  const SherpaOnnxOfflineRecognizerResult* res = SherpaOnnxGetOfflineStreamResult(s);
  std::string text = res && res->text ? res->text : "";
  SherpaOnnxDestroyOfflineRecognizerResult(res);
  SherpaOnnxDestroyOfflineStream(s);
  return text;
}

// The first decode of a fresh recogniser, without and with a decode of silence before it.
base::Error WarmUp(const std::string& dir, const std::vector<Utterance>& us, int runs, Report& report,
                   std::vector<std::string>& wrong) {
  std::vector<double> cold, warmed, coldFaults, warmedFaults;
  const std::vector<int16_t> silence(kRate, 0);
  for (int r = 0; r < runs; ++r) {
    for (bool warm : {false, true}) {
      Native n;
      TRY(MakeNative(dir, 0, "", n));
      if (warm) (void)Decode(n.rec, silence);
      const Utterance& u = us[static_cast<size_t>(r) % us.size()];
      const long faults = MinorFaults();
      const auto begin = Clock::now();
      const std::string text = Decode(n.rec, u.samples);
      (warm ? warmed : cold).push_back(Ms(Clock::now() - begin).count());
      (warm ? warmedFaults : coldFaults).push_back(static_cast<double>(MinorFaults() - faults));
      if (text != u.text) wrong.push_back(fmt::format("warm-up: {:?} heard as {:?}", u.text, text));
    }
  }
  report.Add("first_decode_cold", cold);
  report.Add("first_decode_after_silence", warmed);
  report.Add("first_decode_cold_page_faults", coldFaults, "faults");
  report.Add("first_decode_after_silence_page_faults", warmedFaults, "faults");
  return {};
}

// The runtime's calls one at a time on one recogniser, after one decode to warm it.
base::Error Parts(const std::string& dir, const std::vector<Utterance>& us, int runs, Ms gap, int threads,
                  const std::string& provider, Report& report, std::vector<std::string>& wrong) {
  Native n;
  TRY(MakeNative(dir, threads, provider, n));
  const SherpaOnnxOfflineRecognizer* rec = n.rec;
  std::map<std::string, std::vector<double>> parts;
  for (int r = 0; r <= runs; ++r) {
    for (const Utterance& u : us) {
      std::this_thread::sleep_for(gap);
      const long faults = MinorFaults();
      const double wait0 = RunqueueWaitMs();
      const auto t0 = Clock::now();
      std::vector<float> f = stt::ToRuntimeSamples(u.samples);
      const auto t1 = Clock::now();
      const SherpaOnnxOfflineStream* s = SherpaOnnxCreateOfflineStream(rec);
      const auto t2 = Clock::now();
      SherpaOnnxAcceptWaveformOffline(s, static_cast<int32_t>(kRate), f.data(), static_cast<int32_t>(f.size()));
      const auto t3 = Clock::now();
      SherpaOnnxDecodeOfflineStream(rec, s);
      const auto t4 = Clock::now();
      const SherpaOnnxOfflineRecognizerResult* res = SherpaOnnxGetOfflineStreamResult(s);
      const std::string text = res && res->text ? res->text : "";
      SherpaOnnxDestroyOfflineRecognizerResult(res);
      SherpaOnnxDestroyOfflineStream(s);
      const auto t5 = Clock::now();
      if (text != u.text) wrong.push_back(fmt::format("parts: {:?} heard as {:?}", u.text, text));
      if (r == 0) continue;  // the warm-up round
      parts["parts_page_faults"].push_back(static_cast<double>(MinorFaults() - faults));
      parts["parts_cpu_wait"].push_back(RunqueueWaitMs() - wait0);
      parts["parts_convert"].push_back(Ms(t1 - t0).count());
      parts["parts_stream"].push_back(Ms(t2 - t1).count());
      parts["parts_accept_features"].push_back(Ms(t3 - t2).count());
      parts["parts_decode"].push_back(Ms(t4 - t3).count());
      parts["parts_result"].push_back(Ms(t5 - t4).count());
      parts["parts_total"].push_back(Ms(t5 - t0).count());
    }
  }
  for (const auto& [name, v] : parts) report.Add(name, v, name.ends_with("faults") ? "faults" : "ms");
  return {};
}

base::Error Main(int argc, char** argv) {
  const int runs = std::max(1, std::stoi(Arg(argc, argv, "runs", "10")));
  const std::string json = Arg(argc, argv, "json", "");
  const Ms gap(std::stod(Arg(argc, argv, "gap-ms", "0")));
  TRY(sherpa::CheckRuntime());
  const std::string dir = Arg(
      argc, argv, "model-dir",
      (kSource / "tests/fixtures/test-recogniser/stt" / stt::mustProcessorConfig(stt::kProcessorC).ModelDirName)
          .string());
  char pattern[] = "/tmp/offline-decode-XXXXXX";
  if (!mkdtemp(pattern)) return base::Error::New("mkdtemp failed");
  const fs::path work(pattern);
  auto us = Speak(work);
  fs::remove_all(work);
  if (!us) return us.error();
  double seconds = 0;
  for (const Utterance& u : *us) seconds += static_cast<double>(u.samples.size()) / kRate;
  std::printf("{\"utterances\":%zu,\"mean_seconds\":%.3f}\n", us->size(), seconds / static_cast<double>(us->size()));
  Report report;
  std::vector<std::string> wrong;
  TRY(Final(dir, *us, runs, gap, report, wrong));
  TRY(Parts(dir, *us, runs, gap, std::stoi(Arg(argc, argv, "threads", "0")),
            Arg(argc, argv, "provider", ""), report, wrong));
  TRY(WarmUp(dir, *us, runs, report, wrong));
  if (!json.empty()) std::ofstream(json) << report.lines.dump(2) << "\n";
  for (const auto& w : wrong) std::fprintf(stderr, "misheard: %s\n", w.c_str());
  return wrong.empty() ? base::Error() : base::Error::Format("{} decodes misheard", wrong.size());
}

}  // namespace
}  // namespace ombrel::bench

int main(int argc, char** argv) {
  if (auto err = ombrel::bench::Main(argc, argv)) {
    std::fprintf(stderr, "offline_decode_bench: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
