// The application measured through its own services rather than the developer tool: every
// service built as `ombrel --headless` builds them, in a private temporary home, with the test
// recogniser installed where the model locator looks for the English offline recogniser and
// the real Silero detector. Run it with a private sound server and display:
//
//   scripts/with-test-devices build/bench/app_bench [--runs N] [--idle-seconds S] [--json OUT]
//
// Measured, each as median and p95 over one run:
//   engine start to "listening": VoiceEngineService::Start until the engine-state event (or
//     GetState) says listening; cold (the first start in the process, fresh configuration),
//     warm (stop, then start again);
//   profile activation to "listening" through App::ActivateProfile, of a profile of 10,000
//     manual commands with a learned cache of 10,000 entries: switching from a small profile
//     while listening, and from a stopped engine;
//   the forgiving manual match of that profile through the running engine's resolver (once its
//     prepared index is in place), and the learned cache's load from the application's sealed
//     cache file;
//   the CPU used (percent of one core) while listening to the null sink's silence, on the
//     voice-activity road and on the push-to-talk road (key up);
//   the process's peak and current resident memory (VmHWM, VmRSS);
//   the last speech sample of an espeak-ng phrase, fed through the engine's virtual audio
//     input, to the first key-down at the X display's injector, split as e2e_bench splits it.
// The learned cache belongs to an account: the bench signs in against a loopback fake of the
// account API first.
//
// One JSON line per figure on standard output, then a table on standard error.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_process.h"
#include "private_home.h"
#include "app/auth/fake_product_api.h"
#include "engine/resolver/context_hash.h"
#include "engine/resolver/device_id.h"
#include "engine/resolver/encrypted_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"
#include "large_tables.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/process.h"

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
  void Add(const std::string& name, const std::string& unit, const std::vector<double>& values,
           const std::string& goal = "", std::optional<double> limit = std::nullopt) {
    Figure f{name, unit, Summarise(values), values.size(), goal, std::nullopt};
    if (limit && !values.empty()) f.met = f.stats.median <= *limit;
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
                                      std::vector<app::ManualCommand> commands, bool ptt) {
  app::Profile p = TRY(profiles.CreateProfile(name, "Custom", "custom"));
  p.FeedbackMode = "silent";
  p.ManualCommands.assign(commands.begin(), commands.end());
  p.PttEnabled = ptt;
  p.PttBinding = ptt ? "F9" : "";
  TRY(profiles.UpdateProfile(p));
  return p.ID;
}

std::vector<app::ManualCommand> LargeProfileCommands() {
  std::vector<app::ManualCommand> out;
  for (const resolver::ManualCommand& c : LargeManualCommands()) {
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

struct Bench {
  AppProcess& app;
  Report& report;
  Timeline& timeline;
  int runs;
  int idleSeconds;
  fs::path work;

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

  // Percent of one core over the idle window, once the engine listens with the profile.
  base::Result<double> IdleCpu(const std::string& profileID) {
    (void)TRY(TimedActivation(profileID));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the start's background work settles
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    return (CpuSeconds() - cpu0) / Ms(Clock::now() - wall0).count() * 1e5;
  }

  base::Error Idle(const std::string& vadProfile, const std::string& pttProfile) {
    report.Add("idle_cpu_vad", "%", {TRY(IdleCpu(vadProfile))}, "<= 2% of one core", 2);
    report.Add("idle_cpu_ptt", "%", {TRY(IdleCpu(pttProfile))});
    return {};
  }

  base::Error Activation(const std::string& smallProfile, const std::string& largeProfile) {
    std::vector<double> switched, fromStopped;
    for (int i = 0; i < runs; ++i) {
      (void)TRY(TimedActivation(smallProfile));
      switched.push_back(TRY(TimedActivation(largeProfile)));
    }
    for (int i = 0; i < runs; ++i) {
      TRY(app.services().application->DeactivateProfile());
      TRY(engine().Stop());
      fromStopped.push_back(TRY(TimedActivation(largeProfile)));
    }
    report.Add("profile_activation_switch", "ms", switched, "<= 200 ms", 200);
    report.Add("profile_activation_from_stopped", "ms", fromStopped, "<= 200 ms", 200);
    return {};
  }

  std::shared_ptr<resolver::FastTrackResolver> RunningResolver() {
    std::lock_guard lk(engine().mu);
    return engine().fastTrackResolver;
  }

  base::Error Resolver(const std::string& largeProfile, const fs::path& configDir) {
    (void)TRY(TimedActivation(largeProfile));
    auto r = RunningResolver();
    if (!r) return base::Error::New("no resolver in the running engine");
    // The forgiving index is prepared off the activation; how long it takes to arrive.
    const auto t0 = Clock::now();
    while (r->ResolveManualOnly(ForgivingUtterance(1), largeProfile, "").Source != "manual_fuzzy") {
      if (Clock::now() - t0 > kListenTimeout) return base::Error::New("the forgiving index never arrived");
      std::this_thread::sleep_for(milliseconds(1));
    }
    report.Add("forgiving_index_ready_after_activation", "ms", {Ms(Clock::now() - t0).count()});
    std::vector<double> fuzzy, exact;
    size_t matched = 0;
    for (size_t i = 0; i < 2000; ++i) {
      const size_t n = i * 7919 % kTableSize;
      const std::string text = ForgivingUtterance(n);
      const auto begin = Clock::now();
      engine::ResolveResult res = r->ResolveManualOnly(text, largeProfile, "");
      fuzzy.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      if (res.Matched && res.Source == "manual_fuzzy") ++matched;
    }
    report.Add("forgiving_manual_match", "us", fuzzy, "<= 50 us median", 50);
    report.Line({{"metric", "forgiving_manual_match_found"}, {"matched", matched}, {"of", fuzzy.size()}});
    const bool learned = r->Resolve(LearnedPhrase(3), largeProfile, "").Source == "cached";
    report.Line({{"metric", "learned_cache_active_after_activation"}, {"value", learned}});

    // The sealed file the activation loaded, loaded again into a resolver of its own.
    std::vector<double> loads;
    const resolver::CacheOwnerScope scope{kAccountID, largeProfile};
    resolver::ContextHashInput context;
    context.ProfileID = largeProfile;
    context.GameID = "custom";
    const resolver::SHA256ContextHasher hasher;
    for (int i = 0; i < std::max(runs, 5); ++i) {
      auto fresh = resolver::NewFastTrackResolver(ApplicationCacheStore(configDir), nullptr, nullptr);
      const auto begin = Clock::now();
      TRY(fresh->LoadCache(scope, context, &hasher));
      loads.push_back(Ms(Clock::now() - begin).count());
      (void)fresh->Close();
    }
    report.Add("learned_cache_load", "ms", loads, "<= 100 ms", 100);
    return {};
  }

  // The phrases, --runs times each, spoken into one file and played through virtual audio.
  base::Error Spoken(const std::string& profileID, const std::vector<app::ManualCommand>& commands) {
    (void)TRY(TimedActivation(profileID));
    platform::ProcessSpec spec;
    spec.argv = {(fs::path(OMBREL_SOURCE_DIR) / "tests/fixtures/make_speech.sh").string(),
                 (work / "speech.wav").string(), (work / "speech.spans").string()};
    for (int r = 0; r < runs; ++r) {
      for (const auto& c : commands) spec.argv.push_back(c.Phrase);
    }
    auto ran = platform::Run(base::Context::Background(), spec);
    if (!ran) return ran.error();
    if (!ran->status.success()) return base::Error::Format("make_speech.sh: {}", platform::ToString(ran->status));
    const size_t expected = static_cast<size_t>(runs) * commands.size();
    const auto seconds = static_cast<double>(fs::file_size(work / "speech.wav") - 44) / 32000.0;

    {
      std::lock_guard lk(timeline.mu);
      timeline.loudBlocks.clear();
      timeline.vadEnds.clear();
      timeline.finals.clear();
      timeline.heard.clear();
      timeline.keyDowns.clear();
    }
    const auto t0 = Clock::now();
    TRY(engine().StartVirtualAudio((work / "speech.wav").string()));
    const auto deadline = t0 + std::chrono::duration<double>(seconds + 5);
    while (Clock::now() < deadline) {
      {
        std::lock_guard lk(timeline.mu);
        if (timeline.keyDowns.size() >= expected && Clock::now() > t0 + std::chrono::duration<double>(seconds)) break;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    TRY(engine().StopVirtualAudio());

    std::map<std::string, std::vector<double>> parts;
    size_t acted = 0;
    std::vector<std::string> heard;
    {
      std::lock_guard lk(timeline.mu);
      heard = timeline.heard;
      Clock::time_point previous{};
      for (const auto key : timeline.keyDowns) {
        // The utterance's last loud block is the last one before its final decode began.
        std::optional<std::pair<Clock::time_point, Clock::time_point>> fin;
        for (const auto& f : timeline.finals) {
          if (f.first > previous && f.second <= key) fin = f;
        }
        if (!fin) continue;
        std::optional<Clock::time_point> last, vadEnd;
        for (const auto t : timeline.loudBlocks) {
          if (t > previous && t < fin->first) last = t;
        }
        if (!last) continue;
        for (const auto t : timeline.vadEnds) {
          if (t >= *last && t <= fin->first && !vadEnd) vadEnd = t;
        }
        ++acted;
        previous = key;
        const double recognition = Ms(fin->second - fin->first).count();
        const double dispatch = Ms(key - fin->second).count();
        parts["total"].push_back(Ms(key - *last).count());
        parts["recognition"].push_back(recognition);
        parts["dispatch"].push_back(dispatch);
        parts["own"].push_back(recognition + dispatch);
        if (vadEnd) {
          parts["vad_min_silence_wait"].push_back(Ms(*vadEnd - *last).count());
          parts["silence_grace_wait"].push_back(Ms(fin->first - *vadEnd).count());
        }
      }
    }
    for (const char* part : {"total", "vad_min_silence_wait", "silence_grace_wait", "recognition", "dispatch"}) {
      report.Add(std::string("speech_to_key_") + part, "ms", parts[part]);
    }
    report.Add("speech_to_key_own", "ms", parts["own"], "< 50 ms", 50);
    report.Line({{"metric", "speech_to_key_utterances"}, {"expected", expected}, {"acted", acted}, {"heard", heard}});
    return {};
  }
};

base::Error Main(int argc, char** argv) {
  const int runs = std::stoi(Arg(argc, argv, "runs").value_or("10"));
  const int idleSeconds = std::stoi(Arg(argc, argv, "idle-seconds").value_or("10"));
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
    return base::Error::New("no X display: run it under scripts/with-test-devices");
  }
  PrivateHome home = TRY(PrivateHome::Create());
  const fs::path work = home.root() / "work";
  fs::create_directories(work);
  // The account API the sign-in reaches; the gateway is the same loopback server, which
  // answers nothing it does not know.
  app::testing::FakeProductApi api;
  ::setenv("API_BASE_URL", api.Url().c_str(), 1);
  ::setenv("OMBREL_GATEWAY_URL", (api.Url() + "/v1").c_str(), 1);

  Report report;
  report.Line({{"metric", "load_average_start"}, {"value", LoadAverage()}});
  Timeline timeline;
  const auto launched0 = Clock::now();
  std::unique_ptr<AppProcess> app = TRY(AppProcess::Launch(timeline));
  report.Add("application_startup", "ms", {Ms(Clock::now() - launched0).count()});
  Bench b{*app, report, timeline, runs, idleSeconds, work};

  // Signed out, fresh configuration: the engine alone.
  TRY(b.EngineStart());
  TRY(b.engine().Stop());

  // Signed in: the profiles, the learned cache, then each figure.
  if (app::AuthResult r = app->services().auth->Login("ada@example.com", "correct horse"); !r.Success) {
    return base::Error::Format("sign-in: {}", r.Error);
  }
  app::ProfileService& profiles = *app->services().profiles;
  const std::vector<app::ManualCommand> spoken = TRY(SpokenCommands());
  const std::string vadProfile = TRY(MakeProfile(profiles, "Bench spoken", spoken, false));
  const std::string pttProfile = TRY(MakeProfile(profiles, "Bench push-to-talk", spoken, true));
  const std::string largeProfile = TRY(MakeProfile(profiles, "Bench large", LargeProfileCommands(), false));
  resolver::CacheFile cache = LargeLearnedCache();
  TRY(ApplicationCacheStore(home.ConfigDir())->Save({kAccountID, largeProfile}, cache));

  TRY(b.Idle(vadProfile, pttProfile));
  TRY(b.Spoken(vadProfile, spoken));
  TRY(b.Activation(vadProfile, largeProfile));
  TRY(b.Resolver(largeProfile, home.ConfigDir()));
  report.Add("peak_rss", "MiB", {StatusKiB("VmHWM") / 1024.0});
  report.Add("current_rss", "MiB", {StatusKiB("VmRSS") / 1024.0});
  report.Line({{"metric", "load_average_end"}, {"value", LoadAverage()}});
  app.reset();
  api.Stop();

  report.Table();
  if (auto out = Arg(argc, argv, "json")) std::ofstream(*out) << report.Lines();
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
