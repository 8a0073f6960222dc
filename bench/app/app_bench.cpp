// The application measured through its own services rather than the developer tool: every
// service built as `ombrel --headless` builds them, in a private temporary home, with the test
// recogniser installed where the model locator looks for the English offline recogniser and
// the real Silero detector. Run it with a private sound server and display:
//
//   scripts/with-test-devices build/bench/app_bench [--runs N] [--idle-seconds S] [--json OUT]
//                                                   [--size N | --size 1000,10000,100000]
//
// --size measures the large profile's phases (activation, the resolver, their peaks and what
// a loaded learned cache holds per entry) at each size, both tables N entries, each figure's
// name ending "@N", then prints each figure's growth per tenfold between the sizes; without it
// they are measured once, at 10,000, under their plain names. (resolver_bench prints what each
// table holds per entry in the resolver alone.)
//
// (BENCH_SKIP_RESOLVER=1 leaves out the resolver's phase and its fresh loads, so that a heap
// profile's peak is the activations'.)
//
// Measured, each as median and p95 over one run:
//   engine start to "listening": VoiceEngineService::Start until the engine-state event (or
//     GetState) says listening; cold (the first start in the process, fresh configuration),
//     warm (stop, then start again);
//   profile activation to "listening" through App::ActivateProfile, of a profile of 10,000
//     manual commands with a learned cache of 10,000 entries: the first switch to it from a
//     small profile while listening ("profile_activation_first_switch", one sample: its load
//     stamps the bench's file with the running context and so writes it back, as a real change
//     of context does, the write included in that phase's peak); the switches back to it after
//     that, the profile already activated in the run ("profile_activation_switch_back"); and
//     from a stopped engine;
//   the forgiving manual match of that profile through the running engine's resolver (once its
//     prepared index is in place), and the learned cache's load from the application's sealed
//     cache file;
//   the automatic switch: from the window monitor's poll that sees another game in front to the
//     engine listening with that game's profile of 1,000 manual commands;
//   the CPU used (percent of one core, per window monitor's period of 2 s) while listening to the null sink's silence,
//     on the push-to-talk road (key up; a new configuration binds the system push-to-talk key)
//     and on the wake-word road (that key cleared: the system wake word is spotted instead);
//   the process's peak and current resident memory (VmHWM, VmRSS), and the peak of each phase
//     of the run ("peak_rss_<phase>": the high-water mark is reset between phases through
//     /proc/self/clear_refs, so the whole run's peak is the largest of them), and after each
//     phase what the resident figure is made of ("memory_after_<phase>": anonymous memory and
//     mapped files, the heap in use and what the allocator holds free), and the heap's two
//     figures at the phase's largest resident size sampled every 5 ms ("peak_rss_made_of_
//     <phase>", with BENCH_PEAK_SAMPLES=1 only: the sampling slows the loads it watches);
//     with --size, each size's "peak_rss@N" is the largest of its activations' phases
//     (switching while listening, from a stopped engine), the application holding both
//     tables, without the bench's own set-up and second resolver;
//   what each table costs per entry: the learned cache loaded into a fresh resolver, the
//     profile store's record of the large profile and the resolver's manual tables built from it;
//   the last speech sample of espeak-ng phrases to the first key-down at the X display's
//     injector on the push-to-talk road, the recording played by the start's capture factory
//     and the profile's key held by its push-to-talk factory, split as e2e_bench splits it;
//     beside the recognition, how long its thread waited, ready to run, for a CPU (the other
//     threads of a loaded machine, or the runtime's own pool thread on the same CPU), and the
//     own share without that wait: what is left is the decode's work and its other stalls.
// The learned cache belongs to an account: the bench signs in against a loopback fake of the
// account API first.
//
// One JSON line per figure on standard output, then a table on standard error.
#include <charconv>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/start/component_factories.h"
#include "app_process.h"
#include "auto_switch.h"
#include "private_home.h"
#include "app/auth/fake_product_api.h"
#include "app/profiles/profile_views.h"
#include "base/crypto/sha256.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/sealed/device_id.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"
#include "large_tables.h"
#include "ombrel-dev/listen_assembly.h"
#include "platform/data_protection.h"
#include "platform/folders/folders.h"
#include "platform/process/process.h"

namespace ombrel::bench {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr auto kListenTimeout = milliseconds(30000);
constexpr const char* kAccountID = "user-1";  // the fake account API's account

// ---------------- Output ----------------

struct Figure {
  std::string name, unit;
  Stats stats;
  size_t samples = 0;
  std::string goal;  // empty: no goal
  std::optional<bool> met;
};

class Report {
 public:
  // A goal on the median, and on the p95 where the goal names one.
  void Add(const std::string& name, const std::string& unit, const std::vector<double>& values,
           const std::string& goal = "", std::optional<double> limit = std::nullopt,
           std::optional<double> p95Limit = std::nullopt) {
    Figure f{name, unit, Summarise(values), values.size(), goal, std::nullopt};
    if (limit && !values.empty()) f.met = f.stats.median <= *limit && (!p95Limit || f.stats.p95 <= *p95Limit);
    figures_.push_back(f);
    nlohmann::ordered_json j{{"metric", name}, {"unit", unit}, {"median", f.stats.median},
                             {"p95", f.stats.p95}, {"samples", f.samples}};
    if (!goal.empty()) j["goal"] = goal;
    if (f.met) j["met"] = *f.met;
    Line(j);
  }
  void Line(const nlohmann::ordered_json& j) {
    const std::string text = j.dump();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    lines_ << text << "\n";
  }
  void Table() const {
    std::fprintf(stderr, "\n%-44s %12s %12s %6s  %s\n", "figure", "median", "p95", "n", "goal");
    for (const Figure& f : figures_) {
      std::string goal = f.goal;
      if (f.met) goal += *f.met ? " (met)" : " (missed)";
      std::fprintf(stderr, "%-44s %9.2f %-2s %9.2f %-2s %6zu  %s\n", f.name.c_str(), f.stats.median,
                   f.unit.c_str(), f.stats.p95, f.unit.c_str(), f.samples, goal.c_str());
    }
  }
  std::string Lines() const { return lines_.str(); }

  // Each "<figure>@<size>" figure's median growth per tenfold between consecutive sizes: one
  // JSON line each, then a table on standard error.
  void Growth(const std::vector<size_t>& sizes) {
    if (sizes.size() < 2) return;
    std::map<std::string, std::map<size_t, const Figure*>> bySize;
    std::vector<std::string> order;
    for (const Figure& f : figures_) {
      const size_t at = f.name.rfind('@');
      if (at == std::string::npos) continue;
      const std::string base = f.name.substr(0, at);
      if (!bySize.contains(base)) order.push_back(base);
      bySize[base][std::stoul(f.name.substr(at + 1))] = &f;
    }
    std::fprintf(stderr, "\n%-44s", "median at size");
    for (size_t n : sizes) std::fprintf(stderr, " %12zu", n);
    std::fprintf(stderr, "  growth per tenfold\n");
    for (const std::string& base : order) {
      const auto& m = bySize[base];
      std::fprintf(stderr, "%-44s", base.c_str());
      for (size_t n : sizes) {
        auto it = m.find(n);
        if (it == m.end()) {
          std::fprintf(stderr, " %12s", "-");
        } else {
          std::fprintf(stderr, " %9.2f %-2s", it->second->stats.median, it->second->unit.c_str());
        }
      }
      for (size_t k = 1; k < sizes.size(); ++k) {
        auto a = m.find(sizes[k - 1]), b = m.find(sizes[k]);
        if (a == m.end() || b == m.end()) continue;
        const double g = GrowthPerTenfold(a->first, a->second->stats.median, b->first, b->second->stats.median);
        std::fprintf(stderr, "  %zu->%zu %.2fx", a->first, b->first, g);
        Line({{"metric", "growth_" + base}, {"from", a->first}, {"to", b->first}, {"per_tenfold", g}});
      }
      std::fprintf(stderr, "\n");
    }
  }

 private:
  std::vector<Figure> figures_;
  std::ostringstream lines_;
};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// kB of a /proc/self/status line ("VmHWM", "VmRSS").
double StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The heap in use and held free by the allocator, MiB.
std::pair<double, double> HeapUseAndFree() {
  const struct mallinfo2 heap = mallinfo2();
  return {static_cast<double>(heap.uordblks + heap.hblkhd) / (1 << 20), static_cast<double>(heap.fordblks) / (1 << 20)};
}

// What the largest resident figure of a phase is made of: every 5 ms the resident size is read,
// and at each new largest figure the heap in use and what the allocator holds free beside it
// (which says whether a peak is live data or freed memory kept resident).
class PeakSampler {
 public:
  struct Sample {
    double rss = 0, inUse = 0, freeHeld = 0;
  };
  PeakSampler()
      : thread_([this](std::stop_token stop) {
          const double page = static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
          while (!stop.stop_requested()) {
            std::ifstream statm("/proc/self/statm");
            double size = 0, resident = 0;
            statm >> size >> resident;
            if (resident * page > Peek().rss) {
              const auto [inUse, freeHeld] = HeapUseAndFree();
              std::lock_guard lk(mu_);
              max_ = {resident * page, inUse, freeHeld};
            }
            std::this_thread::sleep_for(milliseconds(5));
          }
        }) {}
  Sample Take() {
    std::lock_guard lk(mu_);
    return std::exchange(max_, Sample{});
  }

 private:
  Sample Peek() {
    std::lock_guard lk(mu_);
    return max_;
  }
  std::mutex mu_;
  Sample max_;
  std::jthread thread_;
};

// The peak resident memory of each phase: VmHWM at the phase's end, then reset to the current
// figure for the next phase ("5" to clear_refs).
class PhasePeaks {
 public:
  explicit PhasePeaks(Report& report) : report_(report) {}
  // The phase's peak, MiB. A phase of the bench's own (its tables' set-up, the resolver phase's
  // second learned cache) counts in the whole run's figure only, not in the application's.
  enum class Of { Application, Bench };
  double End(const std::string& phase, Of of = Of::Application) {
    const double hwm = StatusKiB("VmHWM") / 1024.0, rss = StatusKiB("VmRSS") / 1024.0;
    wholeRun_ = std::max(wholeRun_, hwm);
    if (of == Of::Application) peak_ = std::max(peak_, hwm);
    report_.Add("peak_rss_" + phase, "MiB", {hwm});
    report_.Line({{"metric", "rss_after_" + phase}, {"unit", "MiB"}, {"value", rss}});
    if (sampler_) {
      const PeakSampler::Sample at = sampler_->Take();
      report_.Line({{"metric", "peak_rss_made_of_" + phase},
                    {"unit", "MiB"},
                    {"rss_sampled", at.rss},
                    {"heap_in_use", at.inUse},
                    {"heap_free_held", at.freeHeld}});
    }
    // What the resident figure is made of: anonymous memory against mapped files, and of the
    // heap what is in use against what the allocator holds free.
    const struct mallinfo2 heap = mallinfo2();
    report_.Line({{"metric", "memory_after_" + phase},
                  {"unit", "MiB"},
                  {"rss_anon", StatusKiB("RssAnon") / 1024.0},
                  {"rss_file", StatusKiB("RssFile") / 1024.0},
                  {"heap_in_use", static_cast<double>(heap.uordblks + heap.hblkhd) / (1 << 20)},
                  {"heap_free_held", static_cast<double>(heap.fordblks) / (1 << 20)},
                  {"heap_mapped", static_cast<double>(heap.hblkhd) / (1 << 20)}});
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    if (!clear) resets_ = false;
    return hwm;
  }
  double Peak() const { return peak_; }                 // the application's phases
  double WholeRunPeak() const { return wholeRun_; }     // with the bench's own
  bool Resets() const { return resets_; }  // false: each phase's figure is the run's peak so far

 private:
  Report& report_;
  // Only when asked (BENCH_PEAK_SAMPLES=1): the sampler runs in the measured process, and its
  // mallinfo2 at each new largest figure locks every arena while a load allocates, which slowed
  // the learned-cache load by a third and counted in the idle CPU.
  std::unique_ptr<PeakSampler> sampler_ =
      std::getenv("BENCH_PEAK_SAMPLES") ? std::make_unique<PeakSampler>() : nullptr;
  double peak_ = 0;
  double wholeRun_ = 0;
  bool resets_ = true;
};

double HeapInUseMiB() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd) / (1 << 20);
}

std::optional<std::string> Arg(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == "--" + name) return argv[i + 1];
  }
  return std::nullopt;
}

// ---------------- Profiles ----------------

// The end-to-end fixture's manual commands, which the test recogniser knows; silent, so no
// reply reaches the null sink whose monitor the engine listens to.
base::Result<std::vector<app::ManualCommand>> SpokenCommands() {
  const fs::path file = fs::path(OMBREL_SOURCE_DIR) / "tests/fixtures/e2e/profile.json";
  std::ifstream in(file);
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded()) return base::Failf("read {}", file.string());
  std::vector<app::ManualCommand> out;
  for (const auto& c : doc.at("manualCommands")) {
    app::ManualCommand m;
    m.ID = c.at("id");
    m.Phrase = c.at("phrase");
    m.Action = c.at("action");
    m.ActionType = c.at("actionType");
    m.InputKind = c.value("inputKind", "");
    m.Enabled = c.value("enabled", false);
    out.push_back(std::move(m));
  }
  return out;
}

base::Result<std::string> MakeProfile(app::ProfileService& profiles, const std::string& name,
                                      std::vector<app::ManualCommand> commands, bool ptt,
                                      const std::optional<fs::path>& bindingFile = std::nullopt) {
  app::Profile p = TRY(profiles.CreateProfile(name, "Custom", "custom"));
  p.FeedbackMode = "silent";
  p.ManualCommands.assign(commands.begin(), commands.end());
  p.PttEnabled = ptt;
  p.PttBinding = ptt ? "F9" : "";
  if (bindingFile) {
    app::BindingFile f;
    f.ID = "bench-learned-actions";
    f.FileName = bindingFile->filename().string();
    f.FilePath = bindingFile->string();
    f.Format = "json";
    f.ParserType = "built-in";
    f.Order = 1;
    f.Enabled = true;
    p.BindingFiles = std::vector<app::BindingFile>{f};
  }
  TRY(profiles.UpdateProfile(p));
  return p.ID;
}

// ---------------- The learned cache and what it needs ----------------

// A learned entry for a single action is usable only while the profile binds that action, so
// the large profile binds one action per learned verb and entry i acts on its verb's action.
constexpr size_t kLearnedActions = kLearnedVerbs.size();

std::string LearnedAction(size_t i) { return "learned_" + std::to_string(i % kLearnedActions); }

base::Error WriteLearnedBindings(const fs::path& file) {
  nlohmann::json actions = nlohmann::json::object();
  for (size_t i = 0; i < kLearnedActions; ++i) actions[LearnedAction(i)] = "F" + std::to_string(1 + i % 12);
  std::ofstream out(file);
  out << nlohmann::json{{"Bench", actions}}.dump();
  if (!out) return base::Error::Format("write {}", file.string());
  return {};
}

// The resolve-language policy the loopback gateway serves: a learned phrase matches only under
// the policy its entry was learned with.
struct BenchPolicy {
  std::string input = "lp1_" + base::Sha256Hex("bench input policy");
  std::string output = "lp1_" + base::Sha256Hex("bench output policy");
  std::string producer = "lp1_" + base::Sha256Hex("bench producer policy");
};

resolver::CacheFile BenchLearnedCache(const BenchPolicy& policy, size_t count) {
  resolver::CacheFile cache = LargeLearnedCache(count);
  for (size_t i = 0; i < cache.Entries.size(); ++i) {
    resolver::CacheEntry& e = cache.Entries[i];
    e.Action = LearnedAction(i);
    e.InputPolicyID = policy.input;
    e.OutputPolicyID = policy.output;
    e.ProducerPolicyID = policy.producer;
  }
  return cache;
}

// "/game-defs/resolve-policy": the snapshot for what was asked (a query, or a body when the
// game's content goes with it), which the client accepts only for the same game, locales and
// input context.
bool ServePolicy(const BenchPolicy& policy, const httplib::Request& q, httplib::Response& r) {
  if (q.path != "/v1/game-defs/resolve-policy") return false;
  nlohmann::json asked = nlohmann::json::object();
  if (q.method == "POST") {
    asked = nlohmann::json::parse(q.body, nullptr, false);
    if (asked.is_discarded() || !asked.is_object()) {
      r.status = 400;
      return true;
    }
  }
  auto field = [&](const char* key) -> std::string {
    if (q.has_param(key)) return q.get_param_value(key);
    return asked.contains(key) && asked[key].is_string() ? asked[key].get<std::string>() : "";
  };
  const nlohmann::json snapshot{{"version", 1},
                                {"game_id", field("game_id")},
                                {"speech_locale", field("speech_locale")},
                                {"response_locale", field("response_locale")},
                                {"input_context_id", field("input_context_id")},
                                {"input_policy_id", policy.input},
                                {"output_policy_id", policy.output},
                                {"producer_policy_ids", {policy.producer}},
                                {"output_producer_policy_ids", {policy.producer}},
                                {"refresh_after_ms", 3600000}};
  r.status = 200;
  r.set_content(snapshot.dump(), "application/json");
  return true;
}

std::vector<app::ManualCommand> LargeProfileCommands(size_t count = kTableSize) {
  std::vector<app::ManualCommand> out;
  for (const resolver::ManualCommand& c : LargeManualCommands(count)) {
    app::ManualCommand m;
    m.ID = c.ID;
    m.Phrase = c.Phrase;
    m.Action = "F" + std::to_string(1 + out.size() % 12);
    m.ActionType = "keyboard";
    m.Enabled = true;
    out.push_back(std::move(m));
  }
  return out;
}

// The learned-cache store as the engine start builds it over the configuration folder.
std::shared_ptr<resolver::CacheStore> ApplicationCacheStore(const fs::path& configDir) {
  resolver::ScopedCacheFilesOptions o;
  o.deviceProvider = std::make_shared<resolver::OSDeviceIDProvider>();
  o.rootDir = configDir / "cache";
  auto keyDir = platform::DataProtectionKeyDir(platform::ProcessEnv);
  o.protector = keyDir ? std::make_shared<platform::DataProtector>(*keyDir)
                       : platform::DataProtector::Unavailable(keyDir.error());
  return std::make_shared<resolver::EncryptedFileCacheStore>(std::make_shared<resolver::scopedCacheFiles>(o));
}

// ---------------- Measurements ----------------

// A push-to-talk key the benchmark holds: the developer tool's scripted key, which also learns
// from the start which source it serves; only the profile's is ever pressed.
class BenchKey final : public engine::PTTProvider {
 public:
  explicit BenchKey(std::function<void(BenchKey*)> isProfile) : isProfile_(std::move(isProfile)) {}
  bool IsPressed() override { return key_.IsPressed(); }
  void OnPress(engine::PTTCallback cb) override { key_.OnPress(std::move(cb)); }
  void OnRelease(engine::PTTCallback cb) override { key_.OnRelease(std::move(cb)); }
  base::Error SetBinding(const std::string& binding) override { return key_.SetBinding(binding); }
  void SetSource(const std::string& source) override {
    if (source == "profile") isProfile_(this);
  }
  base::Error Start() override { return key_.Start(); }
  base::Error Stop() override { return key_.Stop(); }
  void Apply(bool press) { key_.Apply(press); }

 private:
  std::function<void(BenchKey*)> isProfile_;
  dev::ScriptedPTT key_{"profile"};
};

// Each phrase's first and last loud sample (at or above -40 dBFS: espeak-ng pads its speech
// with quieter ones) within the spans make_speech.sh wrote; the key goes down a quarter second
// before the first.
base::Error SpeechBounds(const fs::path& wav, const fs::path& spans, std::vector<int64_t>& starts,
                         std::vector<int64_t>& ends) {
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return base::Error::Format("short {}", wav.string());
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  std::ifstream sp(spans);
  int64_t fromMs = 0, toMs = 0;
  while (sp >> fromMs >> toMs) {
    const auto from = static_cast<size_t>(fromMs * 16), to = std::min(samples.size(), static_cast<size_t>(toMs * 16));
    std::optional<size_t> first, last;
    for (size_t i = from; i < to; ++i) {
      if (std::abs(samples[i]) < 328) continue;
      if (!first) first = i;
      last = i;
    }
    if (!first) return base::Error::Format("no speech in {} ms to {} ms", fromMs, toMs);
    starts.push_back(std::max<int64_t>(0, static_cast<int64_t>(*first) - 4000));
    ends.push_back(static_cast<int64_t>(*last));
  }
  return {};
}

struct Bench {
  AppProcess& app;
  Report& report;
  Timeline& timeline;
  int runs;
  int idleSeconds;
  fs::path work;
  size_t size = kTableSize;  // of the large profile's two tables
  std::string at;            // the figures' suffix for that size ("@N"), empty for a plain run

  // The goal of a figure at this size: the first up to 10,000 entries, the second beyond.
  bool Large() const { return size > kTableSize; }

  app::VoiceEngineService& engine() { return app.engine(); }

  // ms from since to "listening" with the profile.
  base::Result<double> ListeningAfter(Clock::time_point since, const std::string& profileID) {
    auto at = app.WaitListening(since, profileID, kListenTimeout);
    if (!at) return base::Failf("the engine did not say listening within {} ms", kListenTimeout.count());
    return Ms(*at - since).count();
  }

  base::Result<double> TimedStart() {
    const auto t0 = Clock::now();
    TRY(engine().Start());
    return ListeningAfter(t0, "");
  }

  base::Error EngineStart() {
    std::vector<double> cold{TRY(TimedStart())}, warm;
    for (int i = 0; i < runs; ++i) {
      TRY(engine().Stop());
      warm.push_back(TRY(TimedStart()));
    }
    report.Add("engine_start_cold", "ms", cold, "<= 1500 ms", 1500);
    report.Add("engine_start_warm", "ms", warm, "<= 1500 ms", 1500);
    return {};
  }

  base::Result<double> TimedActivation(const std::string& profileID) {
    const auto t0 = Clock::now();
    TRY(app.services().application->ActivateProfile(profileID));
    return ListeningAfter(t0, profileID);
  }

  // Percent of one core in each window monitor's period (2 s) of an idle window of at least
  // idleSeconds, once the engine listens with the profile. Each sample holds exactly one of the
  // monitor's polls, most of the idle process's CPU: per second, half the samples held one and
  // half none, so the median (and a short window's figure) depended on where the polls fell.
  base::Result<std::vector<double>> IdleCpu(const std::string& profileID) {
    (void)TRY(TimedActivation(profileID));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the start's background work settles
    const auto period = app.services().application->windowMonitorPeriod();
    const auto periodMs = std::max<int64_t>(1, period.count());
    const int64_t samples = std::max<int64_t>(1, (idleSeconds * int64_t{1000} + periodMs - 1) / periodMs);
    std::vector<double> out;
    for (int64_t i = 0; i < samples; ++i) {
      const double cpu0 = CpuSeconds();
      const auto wall0 = Clock::now();
      std::this_thread::sleep_for(period);
      out.push_back((CpuSeconds() - cpu0) / Ms(Clock::now() - wall0).count() * 1e5);
    }
    return out;
  }

  // Push-to-talk first, as a new configuration has it: the system push-to-talk key is set by
  // default, and while any push-to-talk key is bound the detector runs only while one is held.
  // The voice-activity road needs that key cleared.
  base::Error IdlePTT(const std::string& pttProfile) {
    report.Add("idle_cpu_ptt", "%", TRY(IdleCpu(pttProfile)), "<= 1% of one core", 1);
    return {};
  }

  base::Error IdleWakeWord(const std::string& vadProfile) {
    app::Settings settings = app.services().settings->GetSettings();
    settings.Input.PTTKey.clear();
    TRY(app.services().settings->UpdateSettings(settings));
    report.Add("idle_cpu_wake_word", "%", TRY(IdleCpu(vadProfile)), "<= 2% of one core", 2);
    return {};
  }

  // The newest write of a file under the configuration's cache folder.
  static fs::file_time_type NewestCacheWrite(const fs::path& configDir) {
    fs::file_time_type newest = fs::file_time_type::min();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(configDir / "cache", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) newest = std::max(newest, it->last_write_time(ec));
    }
    return newest;
  }

  // The large profile's first activation, switching while listening: its load stamps the
  // bench's file with the running context and the write coordinator writes it back, which the
  // phase waits for. The application would not have written the bench's file itself (no
  // context stamp); after this the file is the application's own, which later loads keep. The
  // switch's goal is the same as the later switches', which find the profile activated before.
  base::Error ActivationRewrite(const std::string& smallProfile, const std::string& largeProfile,
                                const fs::path& configDir) {
    (void)TRY(TimedActivation(smallProfile));
    const fs::file_time_type before = NewestCacheWrite(configDir);
    const double ms = TRY(TimedActivation(largeProfile));
    bool written = false;
    for (const auto t0 = Clock::now(); !written && Clock::now() - t0 < std::chrono::seconds(10);) {
      std::this_thread::sleep_for(milliseconds(20));
      written = NewestCacheWrite(configDir) > before;
    }
    std::this_thread::sleep_for(milliseconds(200));  // the write's buffers go
    if (Large()) {
      report.Add("profile_activation_first_switch" + at, "ms", {ms}, "<= 150 ms", 150);
    } else {
      report.Add("profile_activation_first_switch" + at, "ms", {ms}, "<= 100 ms", 100);
    }
    report.Line({{"metric", "learned_cache_written_back" + at}, {"value", written}});
    return {};
  }

  // Two phases, so that each road's peak is told apart: switching while listening back to the
  // profile activated before, then from a stopped engine.
  base::Error ActivationSwitch(const std::string& smallProfile, const std::string& largeProfile) {
    std::vector<double> switched;
    for (int i = 0; i < runs; ++i) {
      (void)TRY(TimedActivation(smallProfile));
      switched.push_back(TRY(TimedActivation(largeProfile)));
    }
    if (Large()) {
      report.Add("profile_activation_switch_back" + at, "ms", switched, "<= 150 ms median, <= 300 ms p95", 150, 300);
    } else {
      report.Add("profile_activation_switch_back" + at, "ms", switched, "<= 100 ms median, <= 200 ms p95", 100, 200);
    }
    return {};
  }

  base::Error ActivationFromStopped(const std::string& largeProfile) {
    std::vector<double> fromStopped;
    for (int i = 0; i < runs; ++i) {
      TRY(app.services().application->DeactivateProfile());
      TRY(engine().Stop());
      fromStopped.push_back(TRY(TimedActivation(largeProfile)));
    }
    report.Add("profile_activation_from_stopped" + at, "ms", fromStopped, "<= 400 ms median", 400);
    return {};
  }

  // The stale entries of the record the resolver's write coordinator holds, read in place: a
  // copy of the whole record (ReadCache) beside the engine's own is memory the application never
  // holds, and it would set the phase's peak.
  static base::Result<size_t> StaleEntries(resolver::FastTrackResolver& r, const resolver::CacheOwnerScope& scope,
                                           size_t* entries = nullptr) {
    const auto writes = r.CacheWrites();
    if (!writes) return base::Failf("the resolver keeps no learned cache");
    const auto held = writes->loadSharedWithRevision(scope);
    if (held.err) return base::Fail(held.err);
    if (entries) *entries = held.record->Entries.size();
    return static_cast<size_t>(std::count_if(held.record->Entries.begin(), held.record->Entries.end(),
                                             [](const resolver::CacheEntry& e) { return e.Stale; }));
  }

  std::shared_ptr<resolver::FastTrackResolver> RunningResolver() {
    std::lock_guard lk(app::VoiceEngineServiceTestPeer::runtime(engine()).mu);
    return app::VoiceEngineServiceTestPeer::fastTrackResolver(engine());
  }

  base::Error Resolver(const std::string& largeProfile, const fs::path& configDir) {
    (void)TRY(TimedActivation(largeProfile));
    auto r = RunningResolver();
    if (!r) return base::Error::New("no resolver in the running engine");
    // The forgiving index is prepared off the activation; how long it takes to arrive.
    // Past the index's limit no forgiving index is ever built: the stage is measured without.
    const bool indexed = size <= resolver::kMaxManualIndexCommands;
    const auto t0 = Clock::now();
    while (indexed && r->ResolveManualOnly(ForgivingUtterance(1), largeProfile, "").Source != "manual_fuzzy") {
      if (Clock::now() - t0 > kListenTimeout) return base::Error::New("the forgiving index never arrived");
      std::this_thread::sleep_for(milliseconds(1));
    }
    if (indexed) {
      report.Add("forgiving_index_ready_after_activation" + at, "ms", {Ms(Clock::now() - t0).count()});
    } else {
      report.Line({{"metric", "forgiving_index" + at},
                   {"note", fmt::format("none: more than {} manual commands", resolver::kMaxManualIndexCommands)}});
    }
    std::vector<double> fuzzy, exact;
    size_t matched = 0;
    for (size_t i = 0; i < 2000; ++i) {
      const size_t n = i * 7919 % size;
      const std::string text = ForgivingUtterance(n);
      const auto begin = Clock::now();
      engine::ResolveResult res = r->ResolveManualOnly(text, largeProfile, "");
      fuzzy.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      if (res.Matched && res.Source == "manual_fuzzy") ++matched;
    }
    if (!indexed) {
      // Without an index nothing matches forgivingly: these are timed misses, not the goal's match.
      report.Add("forgiving_manual_match" + at, "us", fuzzy,
                 fmt::format("no goal: no forgiving index past {} commands", resolver::kMaxManualIndexCommands));
    } else if (Large()) {
      report.Add("forgiving_manual_match" + at, "us", fuzzy, "<= 15 us median, <= 30 us p95", 15, 30);
    } else {
      report.Add("forgiving_manual_match" + at, "us", fuzzy, "<= 25 us median, <= 50 us p95", 25, 50);
    }
    report.Line({{"metric", "forgiving_manual_match_found" + at}, {"matched", matched}, {"of", fuzzy.size()}});
    // What the activation loaded, and whether learned phrases resolve from it. An entry for a
    // single action goes stale when the profile binds no action of that ID, and a fresh one
    // matches only under the gateway's language policy, which the activation fetches on a task
    // of its own: the first learned phrase is given a few seconds to start resolving.
    const resolver::CacheOwnerScope scope{kAccountID, largeProfile};
    size_t entries = 0;
    const size_t stale = TRY(StaleEntries(*r, scope, &entries));
    auto learnedResolves = [&](size_t i) {
      const engine::ResolveResult res = r->Resolve(LearnedPhrase(i), largeProfile, "");
      return res.Matched && res.Source == "cached" && res.Action == LearnedAction(i);
    };
    for (const auto p0 = Clock::now(); !learnedResolves(0) && Clock::now() - p0 < std::chrono::seconds(5);) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    size_t resolved = 0, tried = 0;
    for (size_t i = 0; i < size; i += 997, ++tried) {
      if (learnedResolves(i)) ++resolved;
    }
    report.Line({{"metric", "learned_cache_after_activation" + at}, {"entries", entries},
                 {"stale", stale}, {"learned_phrases_resolved", resolved}, {"of", tried}});
    if (resolved != tried) {
      failures.push_back(fmt::format("{} of {} learned phrases did not resolve from the activated cache ({} of {} "
                                     "entries stale)",
                                     tried - resolved, tried, stale, entries));
    }

    // The sealed file the activation loaded, loaded again into a resolver of its own under the
    // running engine's own context: any other context would mark every entry stale, rewrite the
    // file at the first load and time the later ones on an all-stale file.
    const resolver::FastTrackResolver::OwnerContext owner = r->CaptureOwnerContext(scope);
    if (!owner.active || !owner.input) return base::Error::New("the running resolver has no context for the profile");
    std::vector<double> loads;
    // The heap's growth over each load: the running engine beside it frees memory of its own now
    // and then (its last switch's tables), which pulls a single load's figure down; the median of
    // the loads is the table's own cost.
    std::vector<double> heapGrowth;
    size_t freshStale = 0;  // of the first load, which would rewrite the file if it disagreed
    const resolver::SHA256ContextHasher hasher;
    for (int i = 0; i < std::max(runs, 5); ++i) {
      auto fresh = resolver::NewFastTrackResolver(ApplicationCacheStore(configDir), nullptr, nullptr);
      malloc_trim(0);
      const double heap0 = HeapInUseMiB();
      const auto begin = Clock::now();
      TRY(fresh->LoadCache(scope, *owner.input, &hasher));
      loads.push_back(Ms(Clock::now() - begin).count());
      heapGrowth.push_back(HeapInUseMiB() - heap0);
      if (i == 0) freshStale = TRY(StaleEntries(*fresh, scope));
      (void)fresh->Close();
    }
    std::sort(heapGrowth.begin(), heapGrowth.end());
    learnedHeapMiB = heapGrowth[heapGrowth.size() / 2];
    if (Large()) {
      report.Add("learned_cache_load" + at, "ms", loads, "<= 200 ms", 200);
    } else {
      report.Add("learned_cache_load" + at, "ms", loads, "<= 100 ms", 100);
    }
    report.Line({{"metric", "learned_cache_load_stale" + at}, {"stale", freshStale}, {"of", entries}});
    if (freshStale != stale) {
      failures.push_back(fmt::format("a fresh load marked {} of {} entries stale, the activation {}", freshStale,
                                     entries, stale));
    }
    return {};
  }

  // What the manual side holds per command: the profile store's record (one copy of the stored
  // profile, as the store keeps it) and the resolver's manual tables built from it. A phase of
  // its own: these copies are the bench's, beside the application's.
  void ManualTableCosts(const std::string& largeProfile) {
    malloc_trim(0);
    const double heap0 = HeapInUseMiB();
    std::optional<app::Profile> record = app.services().profiles->GetProfile(largeProfile);
    if (!record) return;
    const double heap1 = HeapInUseMiB();
    auto fresh = resolver::NewFastTrackResolver(nullptr, nullptr, nullptr);
    fresh->LoadManualProfile(largeProfile,
                             app::ResolverManualCommands(record->ManualCommands, record->AlwaysConfirmActions), {});
    const double heap2 = HeapInUseMiB();
    const double n = static_cast<double>(record->ManualCommands.size());
    report.Line({{"metric", "profile_record_heap_per_entry" + at}, {"unit", "bytes"},
                 {"value", (heap1 - heap0) * (1 << 20) / n}});
    report.Line({{"metric", "manual_table_heap_per_entry" + at}, {"unit", "bytes"},
                 {"value", (heap2 - heap1) * (1 << 20) / n}});
  }

  // The phrases, --runs times each, spoken into one file; the engine's capture plays it in
  // real time in place of the microphone, and the profile's push-to-talk key is held from a
  // quarter second before each phrase to its last speech sample, as e2e_bench's ptt mode does.
  // The capture and the key come through the start's component factories; everything between
  // them and the input synthesiser is the application's.
  base::Error Spoken(const std::string& pttProfile, const std::vector<app::ManualCommand>& commands) {
    const fs::path wav = work / "speech.wav", spans = work / "speech.spans";
    platform::ProcessSpec spec;
    spec.argv = {(fs::path(OMBREL_SOURCE_DIR) / "tests/fixtures/make_speech.sh").string(), wav.string(),
                 spans.string()};
    for (int r = 0; r < runs; ++r) {
      for (const auto& c : commands) spec.argv.push_back(c.Phrase);
    }
    auto ran = platform::Run(base::Context::Background(), spec);
    if (!ran) return ran.error();
    if (!ran->status.success()) return base::Error::Format("make_speech.sh: {}", platform::ToString(ran->status));
    std::vector<int64_t> starts, ends;
    TRY(SpeechBounds(wav, spans, starts, ends));
    const int64_t total = static_cast<int64_t>(fs::file_size(wav) - 44) / 2;

    app::ComponentFactories& f = engine().engineStart().startComponentFactories();
    const app::ComponentFactories kept = f;
    std::shared_ptr<BenchKey> key;  // the profile's key of the start below
    std::mutex keyMu;
    std::shared_ptr<StampingCapture> capture;
    f.newStartPTTProvider = [&]() -> std::shared_ptr<engine::PTTProvider> {
      auto k = std::make_shared<BenchKey>([&](BenchKey* self) {
        std::lock_guard lk(keyMu);
        for (auto& mine : made) {
          if (mine.get() == self) key = mine;
        }
      });
      std::lock_guard lk(keyMu);
      made.push_back(k);
      return k;
    };
    f.newStartCapture = [&](std::shared_ptr<platform::AudioContext>) -> base::Result<std::shared_ptr<engine::AudioCapture>> {
      capture = std::make_shared<StampingCapture>(wav.string(), starts, ends, [&](bool down) {
        std::lock_guard lk(keyMu);
        if (key) key->Apply(down);
      }, timeline);
      return std::shared_ptr<engine::AudioCapture>(capture);
    };
    {
      std::lock_guard lk(timeline.mu);
      timeline.lastSpeech.clear();
      timeline.vadEnds.clear();
      timeline.finals.clear();
      timeline.finalWaits.clear();
      timeline.heard.clear();
      timeline.keyDowns.clear();
    }
    TRY(app.services().application->DeactivateProfile());
    TRY(engine().Stop());
    (void)TRY(TimedActivation(pttProfile));
    const auto deadline = Clock::now() + std::chrono::seconds(total / 16000 + 10);
    while (Clock::now() < deadline && (!capture || capture->Delivered() < total)) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    std::this_thread::sleep_for(milliseconds(500));  // the last command's input
    TRY(engine().Stop());
    f = kept;
    made.clear();

    std::map<std::string, std::vector<double>> parts;
    size_t acted = 0;
    std::vector<std::string> heard;
    {
      std::lock_guard lk(timeline.mu);
      heard = timeline.heard;
      const auto& t = timeline;
      for (size_t u = 0; u < t.lastSpeech.size(); ++u) {
        const auto t0 = t.lastSpeech[u];
        const auto limit = u + 1 < t.lastSpeech.size() ? t.lastSpeech[u + 1] : Clock::time_point::max();
        std::optional<std::pair<Clock::time_point, Clock::time_point>> fin;
        double finWait = 0;
        for (size_t d = 0; d < t.finals.size(); ++d) {
          if (t.finals[d].first >= t0 && t.finals[d].first < limit) {
            fin = t.finals[d];
            finWait = t.finalWaits[d];
            break;
          }
        }
        if (!fin) continue;
        std::optional<Clock::time_point> down;
        for (const auto k : t.keyDowns) {
          if (k >= fin->second && k < limit) {
            down = k;
            break;
          }
        }
        if (!down) continue;
        ++acted;
        const double recognition = Ms(fin->second - fin->first).count();
        const double dispatch = Ms(*down - fin->second).count();
        parts["total"].push_back(Ms(*down - t0).count());
        parts["release_wait"].push_back(Ms(fin->first - t0).count());
        parts["recognition"].push_back(recognition);
        parts["dispatch"].push_back(dispatch);
        parts["own"].push_back(recognition + dispatch);
        parts["recognition_cpu_wait"].push_back(finWait);
        parts["own_without_cpu_wait"].push_back(recognition - finWait + dispatch);
      }
    }
    for (const char* part : {"total", "release_wait", "recognition", "recognition_cpu_wait", "dispatch",
                             "own_without_cpu_wait"}) {
      report.Add(std::string("speech_to_key_ptt_") + part, "ms", parts[part]);
    }
    report.Add("speech_to_key_ptt_own", "ms", parts["own"], "<= 8 ms median, <= 9 ms p95", 8, 9);
    report.Line({{"metric", "speech_to_key_utterances"}, {"expected", starts.size()}, {"acted", acted},
                 {"heard", heard}});
    return {};
  }

  double learnedHeapMiB = 0;  // the heap a fresh resolver's loaded learned cache holds
  std::vector<std::shared_ptr<BenchKey>> made;  // the keys of the measured start
  std::vector<std::string> failures;            // results that are wrong; the run fails at its end
};

// A whole number from 1 to most, as the flag's text gives it; fallback when the flag is absent.
base::Result<int> WholeArg(int argc, char** argv, const std::string& name, int fallback, int most) {
  const std::optional<std::string> text = Arg(argc, argv, name);
  if (!text) return fallback;
  int n = 0;
  const char* end = text->data() + text->size();
  const auto [at, ec] = std::from_chars(text->data(), end, n);
  if (text->empty() || ec != std::errc() || at != end || n < 1 || n > most) {
    return base::Failf("--{} takes a whole number from 1 to {}, not {:?}", name, most, *text);
  }
  return n;
}

base::Error Main(int argc, char** argv) {
  const int runs = TRY(WholeArg(argc, argv, "runs", 10, 1000));
  const int idleSeconds = TRY(WholeArg(argc, argv, "idle-seconds", 10, 3600));
  const std::optional<std::string> sizeArg = Arg(argc, argv, "size");
  std::vector<size_t> sizes{kTableSize};
  if (sizeArg) {
    auto parsed = ParseSizes(*sizeArg);
    if (!parsed) return base::Error::Format("--size takes sizes from 1 to {} in rising order", kMaxTableSize);
    sizes = *parsed;
  }
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
    return base::Error::New("no X display: run it under scripts/with-test-devices");
  }
  PrivateHome home = TRY(PrivateHome::Create());
  const fs::path work = home.root() / "work";
  fs::create_directories(work);
  // The account API the sign-in reaches; the gateway is the same loopback server, which
  // answers nothing it does not know.
  app::testing::FakeProductApi api;
  const BenchPolicy policy;
  api.SetOverride([&policy](const httplib::Request& q, httplib::Response& r) { return ServePolicy(policy, q, r); });
  ::setenv("API_BASE_URL", api.Url().c_str(), 1);
  ::setenv("OMBREL_GATEWAY_URL", (api.Url() + "/v1").c_str(), 1);

  Report report;
  report.Line({{"metric", "load_average_start"}, {"value", LoadAverage()}});
  Timeline timeline;
  const auto launched0 = Clock::now();
  std::unique_ptr<AppProcess> app = TRY(AppProcess::Launch(timeline));
  report.Add("application_startup", "ms", {Ms(Clock::now() - launched0).count()});
  Bench b{*app, report, timeline, runs, idleSeconds, work, kTableSize, {}, 0, {}, {}};
  PhasePeaks peaks(report);
  peaks.End("launch");

  // Signed out, fresh configuration: the engine alone.
  TRY(b.EngineStart());
  TRY(b.engine().Stop());
  peaks.End("engine_start");

  // Signed in: the profiles, the learned cache, then each figure.
  if (app::AuthResult r = app->services().auth->Login("ada@example.com", "correct horse"); !r.Success) {
    return base::Error::Format("sign-in: {}", r.Error);
  }
  app::ProfileService& profiles = *app->services().profiles;
  const std::vector<app::ManualCommand> spoken = TRY(SpokenCommands());
  const std::string vadProfile = TRY(MakeProfile(profiles, "Bench spoken", spoken, false));
  const std::string pttProfile = TRY(MakeProfile(profiles, "Bench push-to-talk", spoken, true));
  const fs::path learnedBindings = work / "learned-actions.json";
  TRY(WriteLearnedBindings(learnedBindings));
  auto makeLarge = [&](size_t n) -> base::Result<std::string> {
    const std::string name = sizeArg ? fmt::format("Bench large {}", n) : "Bench large";
    const std::string id = TRY(MakeProfile(profiles, name, LargeProfileCommands(n), false, learnedBindings));
    {
      // The bench's own table goes once it is on disk: it would count in the peak memory.
      resolver::CacheFile cache = BenchLearnedCache(policy, n);
      TRY(ApplicationCacheStore(home.ConfigDir())->Save({kAccountID, id}, cache));
    }
    // And so does what the allocator kept of it (the table, its encoding and its sealing): the
    // application never holds that table, so none of it belongs in a later figure.
    malloc_trim(0);
    return id;
  };
  std::string plainLarge;  // a plain run makes its one large profile with the others
  if (!sizeArg) plainLarge = TRY(makeLarge(kTableSize));
  peaks.End("bench_setup", PhasePeaks::Of::Bench);

  TRY(b.IdlePTT(pttProfile));
  peaks.End("idle_ptt");
  TRY(b.Spoken(pttProfile, spoken));
  peaks.End("spoken");
  TRY(b.IdleWakeWord(vadProfile));
  peaks.End("idle_wake_word");
  for (size_t n : sizes) {
    b.size = n;
    b.at = sizeArg ? fmt::format("@{}", n) : "";
    // The application's peak with both tables, over the activations: the bench's own set-up (its
    // learned table, its encoding and sealing) and the resolver phase (whose fresh resolvers load
    // a second learned cache beside the application's) are phases of their own, not counted in it.
    double sizePeak = 0;
    std::string largeProfile = plainLarge;
    if (sizeArg) {
      largeProfile = TRY(makeLarge(n));
      peaks.End("large_setup" + b.at, PhasePeaks::Of::Bench);
    }
    std::string peakPhase;  // the phase that set sizePeak
    auto activationPhase = [&](const std::string& phase) {
      const double peak = peaks.End(phase + b.at);
      if (peak > sizePeak) {
        sizePeak = peak;
        peakPhase = phase;
      }
    };
    TRY(b.ActivationRewrite(vadProfile, largeProfile, home.ConfigDir()));
    activationPhase("activation_rewrite");
    TRY(b.ActivationSwitch(vadProfile, largeProfile));
    activationPhase("activation");
    TRY(b.ActivationFromStopped(largeProfile));
    activationPhase("activation_from_stopped");
    if (!std::getenv("BENCH_SKIP_RESOLVER")) {
      TRY(b.Resolver(largeProfile, home.ConfigDir()));
      peaks.End("resolver" + b.at, PhasePeaks::Of::Bench);
      const double learned = b.learnedHeapMiB * (1 << 20) / static_cast<double>(n);
      report.Line({{"metric", "learned_cache_heap_per_entry" + b.at}, {"unit", "bytes"}, {"value", learned}});
      b.ManualTableCosts(largeProfile);
      peaks.End("manual_table_costs" + b.at, PhasePeaks::Of::Bench);
    }
    if (sizeArg) {
      report.Line({{"metric", "peak_rss_set_by" + b.at}, {"phase", peakPhase + b.at}});
      if (n > kTableSize) {
        report.Add("peak_rss" + b.at, "MiB", {sizePeak}, "<= 350 MiB", 350);
      } else {
        report.Add("peak_rss" + b.at, "MiB", {sizePeak}, "<= 160 MiB", 160);
      }
    }
  }
  {
    std::vector<app::ManualCommand> thousand = LargeProfileCommands();
    thousand.resize(1000);
    auto listening = [&b](Clock::time_point since, const std::string& id) { return b.ListeningAfter(since, id); };
    report.Add("auto_switch_to_listening", "ms",
               TRY(MeasureAutoSwitch(app->services(), app->appDesktop(), runs, thousand, listening)),
               "<= 150 ms median", 150);
  }
  const double current = StatusKiB("VmRSS") / 1024.0;
  peaks.End("auto_switch");
  if (!peaks.Resets()) report.Line({{"metric", "peak_rss_phases"}, {"note", "clear_refs refused: cumulative"}});
  if (sizes.back() > kTableSize) {
    report.Add("peak_rss", "MiB", {peaks.Peak()}, "<= 350 MiB", 350);
  } else {
    report.Add("peak_rss", "MiB", {peaks.Peak()}, "<= 160 MiB", 160);
  }
  report.Add("peak_rss_whole_run", "MiB", {peaks.WholeRunPeak()});
  report.Add("current_rss", "MiB", {current});
  report.Line({{"metric", "load_average_end"}, {"value", LoadAverage()}});
  app.reset();
  api.Stop();

  report.Table();
  report.Growth(sizes);
  if (auto out = Arg(argc, argv, "json")) std::ofstream(*out) << report.Lines();
  if (!b.failures.empty()) {
    std::string all;
    for (const std::string& f : b.failures) all += (all.empty() ? "" : "; ") + f;
    return base::Error::New(all);
  }
  return {};
}

}  // namespace
}  // namespace ombrel::bench

int main(int argc, char** argv) {
  if (auto err = ombrel::bench::Main(argc, argv)) {
    std::fprintf(stderr, "app_bench: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
