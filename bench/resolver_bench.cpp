// Local resolution latency with a large profile: 10,000 manual commands (exact and forgiving
// matches) and a learned cache of 10,000 entries (exact and keyword-proximity matches), and
// the cost of building the forgiving index and of loading (validating and indexing) the cache.
//
// Each resolve is timed on its own; the median and the 99th percentile of those timings are
// reported as the counters p50_us and p99_us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "large_tables.h"
#include "engine/resolver/cache_records.h"
#include "engine/resolver/context_hash.h"
#include "engine/resolver/device_id.h"
#include "engine/resolver/encrypted_cache_store.h"
#include "engine/resolver/fake_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/manual_match_index.h"
#include "engine/resolver/proximity_scorer.h"

namespace ombrel::resolver {
namespace {

using bench::Combination;
using bench::kLearnedVerbs;
using bench::kVerbs;
using bench::Words;

constexpr size_t kCount = bench::kTableSize;
constexpr const char* kProfile = "bench-profile";
const CacheOwnerScope kOwner{"bench-account", kProfile};

std::vector<ManualCommand> ManualCommands() { return bench::LargeManualCommands(); }

CacheFile LearnedCache() { return bench::LargeLearnedCache(); }

ContextHashInput Context() {
  ContextHashInput in;
  in.ProfileID = kProfile;
  in.GameID = "bench-game";
  return in;
}

// One resolver with everything loaded, shared by the resolve benchmarks.
struct Loaded {
  std::shared_ptr<FakeCacheStore> store = std::make_shared<FakeCacheStore>();
  std::shared_ptr<FastTrackResolver> resolver;

  Loaded() {
    resolver = NewFastTrackResolver(
        store, std::make_shared<KeywordProximityScorer>(ProximityConfig{0.7, 0.02}), nullptr);
    resolver->SetResolvePolicy("lp1_in", "lp1_out", {"lp1_producer"}, {"lp1_producer"});
    std::vector<ManualCommand> commands = ManualCommands();
    resolver->LoadManualProfile(kProfile, commands, {});
    resolver->InstallManualIndex(*PrepareManualIndex(base::Context::Background(), commands));
    store->Put(kOwner, LearnedCache());
    SHA256ContextHasher hasher;
    (void)resolver->LoadCache(kOwner, Context(), &hasher);
  }
};

Loaded& Shared() {
  static Loaded* loaded = new Loaded();  // kept for the whole run
  return *loaded;
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& micros, size_t matched) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["matched"] = static_cast<double>(matched) / static_cast<double>(micros.size());
}

template <typename Utterance>
void TimeResolves(benchmark::State& state, Utterance utterance, const char* want_source) {
  FastTrackResolver& r = *Shared().resolver;
  std::vector<double> micros;
  size_t i = 0, matched = 0;
  for (auto _ : state) {
    std::string text = utterance(i++ * 7919 % kCount);  // spread over the lists
    auto start = std::chrono::steady_clock::now();
    engine::ResolveResult result = r.Resolve(text, kProfile, "");
    auto took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(result);
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    if (result.Matched && result.Source == want_source) ++matched;
  }
  ReportPercentiles(state, micros, matched);
}

void BM_ResolveExactManual(benchmark::State& state) {
  TimeResolves(
      state,
      [](size_t i) {
        Words w = Combination(i, kVerbs);
        return w.verb + " " + w.adjective + " " + w.noun;
      },
      "manual");
}

void BM_ResolveForgivingManual(benchmark::State& state) {
  TimeResolves(
      state,
      [](size_t i) {
        Words w = Combination(i, kVerbs);
        return "please " + w.verb + " the " + w.adjective + " " + w.noun + "s";
      },
      "manual_fuzzy");
}

void BM_ResolveLearnedExact(benchmark::State& state) {
  TimeResolves(
      state,
      [](size_t i) {
        Words w = Combination(i, kLearnedVerbs);
        return w.verb + " the " + w.adjective + " " + w.noun;
      },
      "cached");
}

void BM_ResolveLearnedProximity(benchmark::State& state) {
  TimeResolves(
      state,
      [](size_t i) {
        Words w = Combination(i, kLearnedVerbs);
        return "could you " + w.verb + " that " + w.adjective + " " + w.noun + " now";
      },
      "proximity");
}

// The forgiving manual stage's miss that runs before the learned stage on a learned phrase:
// its noun is an anchor shared by hundreds of manual commands.
void BM_ForgivingMissOnLearnedPhrase(benchmark::State& state) {
  FastTrackResolver& r = *Shared().resolver;
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    std::string text = bench::LearnedPhrase(i++ * 7919 % kCount);
    auto start = std::chrono::steady_clock::now();
    engine::ResolveResult result = r.ResolveManualOnly(text, kProfile, "");
    auto took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(result);
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  ReportPercentiles(state, micros, 0);
}

void BM_ResolveMiss(benchmark::State& state) {
  TimeResolves(state, [](size_t) { return std::string("make me a cup of coffee"); }, "");
}

void BM_PrepareManualIndex(benchmark::State& state) {
  std::vector<ManualCommand> commands = ManualCommands();
  for (auto _ : state) {
    auto index = PrepareManualIndex(base::Context::Background(), commands);
    benchmark::DoNotOptimize(index);
  }
}

// Each iteration loads the owner's cache into a fresh resolver over the store newStore gives.
template <typename NewStore>
void TimeLoads(benchmark::State& state, NewStore newStore) {
  SHA256ContextHasher hasher;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = NewFastTrackResolver(newStore(), nullptr, nullptr);
    state.ResumeTiming();
    base::Error err = r->LoadCache(kOwner, Context(), &hasher);
    benchmark::DoNotOptimize(err);
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
}

void BM_LoadLearnedCache(benchmark::State& state) {
  auto store = std::make_shared<FakeCacheStore>();
  store->Put(kOwner, LearnedCache());
  TimeLoads(state, [&] { return store; });
}

BENCHMARK(BM_ResolveExactManual)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveForgivingManual)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveLearnedExact)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveLearnedProximity)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForgivingMissOnLearnedPhrase)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveMiss)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareManualIndex)->Iterations(10)->Unit(benchmark::kMillisecond);
// The cache file's bytes to its record, the first step of a load.
void BM_DecodeLearnedCache(benchmark::State& state) {
  const std::string bytes = EncodeCacheFile(LearnedCache()).value();
  state.counters["bytes"] = static_cast<double>(bytes.size());
  for (auto _ : state) {
    auto file = DecodeCacheFile(bytes);
    benchmark::DoNotOptimize(file);
  }
}

void BM_ParseLearnedCacheJSON(benchmark::State& state) {
  const std::string bytes = EncodeCacheFile(LearnedCache()).value();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(doc);
  }
}

// The same load from a sealed file on disk, as the application keeps it: read, decrypt,
// decode, prepare and index, through a fresh store each time (its owner key read anew).
void BM_LoadLearnedCacheSealed(benchmark::State& state) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "resolver-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path root(tmpl);
  auto store = [&root] {
    ScopedCacheFilesOptions o;
    o.deviceProvider = std::make_shared<OSDeviceIDProvider>();
    o.rootDir = root / "cache";
    o.protector = std::make_shared<platform::DataProtector>(root / "protect");
    return std::make_shared<EncryptedFileCacheStore>(std::make_shared<scopedCacheFiles>(o));
  };
  {
    CacheFile cache = LearnedCache();
    if (base::Error err = store()->Save(kOwner, cache)) {
      state.SkipWithError(err.Message().c_str());
      fs::remove_all(root);
      return;
    }
  }
  TimeLoads(state, store);
  fs::remove_all(root);
}

BENCHMARK(BM_DecodeLearnedCache)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLearnedCacheJSON)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLearnedCache)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLearnedCacheSealed)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ombrel::resolver

BENCHMARK_MAIN();
