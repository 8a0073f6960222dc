// Local resolution latency with a large profile: 10,000 manual commands (exact and forgiving
// matches) and a learned cache of 10,000 entries (exact and keyword-proximity matches), and
// the cost of building the forgiving index and of loading (validating and indexing) the cache,
// from memory and from its sealed file (and of reading and opening that file alone).
//
// Each resolve is timed on its own; the median and the 99th percentile of those timings are
// reported as the counters p50_us and p99_us.
//
//   build/bench/resolver_bench [--size N | --size 1000,10000,100000] [benchmark flags]
//
// --size runs every benchmark at each size (both tables N entries; the names end "/size:N")
// and ends with each figure's median at every size and its growth per tenfold between them.
// Past 10,000 manual commands there is no forgiving index, by rule: BM_ResolveForgivingManual
// and BM_PrepareManualIndex are not run there (a line says so), and BM_MisheardManualWithoutIndex
// times the forgiving phrases' miss in the first one's place.
// Under callgrind each benchmark dumps its counts as "<benchmark>/size:N calls=K"
// (bench/resolver_counts reads them): a resolve benchmark once, for all its resolves, counted
// only with --collect-atstart=no (collection is switched on around each resolve, on its one
// thread); an index build, decode or load once per call, all its threads' work, counted only
// with --collect-atstart=yes (the counts are zeroed before the call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>
#include <map>
#include <nlohmann/json.hpp>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) (void)(name)
#endif

#include "large_tables.h"
#include "engine/resolver/cachefile/cache_records.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/sealed/device_id.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/cachefile/fake_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/manual/manual_match_index.h"
#include "engine/resolver/learned/proximity_scorer.h"
#include "engine/resolver/sealed/sealed_bytes.h"

namespace ombrel::resolver {
namespace {

using bench::Combination;
using bench::kLearnedVerbs;
using bench::kVerbs;
using bench::Words;

constexpr const char* kProfile = "bench-profile";
const CacheOwnerScope kOwner{"bench-account", kProfile};

std::vector<size_t> sizes{bench::kTableSize};
bool sizeNamed = false;  // --size given: every name carries its size

// The median of each figure at each size, for the growth table at the end.
struct Medians {
  std::string unit;
  std::map<size_t, double> bySize;
};
std::map<std::string, Medians> medians;
std::vector<std::string> figureOrder;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Record(const std::string& figure, const char* unit, size_t n, double median) {
  auto [it, added] = medians.try_emplace(figure);
  if (added) figureOrder.push_back(figure);
  it->second.unit = unit;
  it->second.bySize[n] = median;
}

std::string SizedName(const std::string& name, size_t n) {
  return sizeNamed ? fmt::format("{}/size:{}", name, n) : name;
}

// The end of one benchmark's calls under callgrind: its counts go to a dump of their own.
std::string running;  // the benchmark being run, without its size

void DumpCounts(size_t n, size_t calls) {
  const std::string label = fmt::format("{}/size:{} calls={}", running, n, calls);
  CALLGRIND_DUMP_STATS_AT(label.c_str());
}

ContextHashInput Context() {
  ContextHashInput in;
  in.ProfileID = kProfile;
  in.GameID = "bench-game";
  return in;
}

double HeapInUse() {
  const struct mallinfo2 heap = mallinfo2();  // every arena
  return static_cast<double>(heap.uordblks + heap.hblkhd);
}

// One resolver with everything loaded, shared by the resolve benchmarks of one size.
struct Loaded {
  std::shared_ptr<FakeCacheStore> store = std::make_shared<FakeCacheStore>();
  std::shared_ptr<FastTrackResolver> resolver;
  std::string indexError;  // why the forgiving index is not there

  explicit Loaded(size_t n) {
    resolver = NewFastTrackResolver(
        store, std::make_shared<KeywordProximityScorer>(ProximityConfig{0.7, 0.02}), nullptr);
    resolver->SetResolvePolicy("lp1_in", "lp1_out", {"lp1_producer"}, {"lp1_producer"});
    // What each table holds in the resolver, per entry: the heap in use before and after it
    // is loaded (the bench's own copies made before the first figure).
    std::vector<ManualCommand> commands = bench::LargeManualCommands(n);
    CacheFile cache = bench::LargeLearnedCache(n);
    store->Put(kOwner, cache);
    cache = {};
    malloc_trim(0);
    const double before = HeapInUse();
    resolver->LoadManualProfile(kProfile, commands, {});
    if (auto index = PrepareManualIndex(base::Context::Background(), commands)) {
      resolver->InstallManualIndex(*index);
    } else {
      indexError = index.error().Message();
    }
    malloc_trim(0);
    const double manual = HeapInUse();
    SHA256ContextHasher hasher;
    (void)resolver->LoadCache(kOwner, Context(), &hasher);
    malloc_trim(0);
    Record("manual_table_heap_per_entry", "B", n, (manual - before) / static_cast<double>(n));
    Record("learned_table_heap_per_entry", "B", n, (HeapInUse() - manual) / static_cast<double>(n));
  }
};

// Built on first use and kept while its size is measured; the previous size's tables go
// first, so that they do not crowd its caches.
Loaded& Shared(size_t n) {
  static std::unique_ptr<Loaded> loaded;
  static size_t loadedSize = 0;
  if (!loaded || loadedSize != n) {
    loaded.reset();
    loaded = std::make_unique<Loaded>(n);
    loadedSize = n;
  }
  return *loaded;
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& micros, size_t matched, size_t n) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  Record(running, "us", n, micros[micros.size() / 2]);
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["matched"] = static_cast<double>(matched) / static_cast<double>(micros.size());
}

template <typename Utterance>
void TimeResolves(benchmark::State& state, size_t n, Utterance utterance, const char* want_source) {
  FastTrackResolver& r = *Shared(n).resolver;
  std::vector<double> micros;
  size_t i = 0, matched = 0;
  for (auto _ : state) {
    std::string text = utterance(i++ * 7919 % n);  // spread over the lists
    CALLGRIND_TOGGLE_COLLECT;
    auto start = std::chrono::steady_clock::now();
    engine::ResolveResult result = r.Resolve(text, kProfile, "");
    auto took = std::chrono::steady_clock::now() - start;
    CALLGRIND_TOGGLE_COLLECT;
    benchmark::DoNotOptimize(result);
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    if (result.Matched && result.Source == want_source) ++matched;
  }
  DumpCounts(n, i);
  ReportPercentiles(state, micros, matched, n);
}

void BM_ResolveExactManual(benchmark::State& state, size_t n) {
  TimeResolves(
      state, n,
      [](size_t i) {
        Words w = Combination(i, kVerbs);
        return w.verb + " " + w.adjective + " " + w.noun;
      },
      "manual");
}

// A manual phrase as the forgiving match takes it: "please", an article and a plural added.
std::string ForgivingPhrase(size_t i) {
  Words w = Combination(i, kVerbs);
  return "please " + w.verb + " the " + w.adjective + " " + w.noun + "s";
}

void BM_ResolveForgivingManual(benchmark::State& state, size_t n) {
  TimeResolves(state, n, ForgivingPhrase, "manual_fuzzy");
}

void BM_ResolveLearnedExact(benchmark::State& state, size_t n) {
  TimeResolves(
      state, n,
      [](size_t i) {
        Words w = Combination(i, kLearnedVerbs);
        return w.verb + " the " + w.adjective + " " + w.noun;
      },
      "cached");
}

void BM_ResolveLearnedProximity(benchmark::State& state, size_t n) {
  TimeResolves(
      state, n,
      [](size_t i) {
        Words w = Combination(i, kLearnedVerbs);
        return "could you " + w.verb + " that " + w.adjective + " " + w.noun + " now";
      },
      "proximity");
}

// The forgiving manual stage's miss that runs before the learned stage on a learned phrase:
// its noun is an anchor shared by hundreds of manual commands.
void BM_ForgivingMissOnLearnedPhrase(benchmark::State& state, size_t n) {
  FastTrackResolver& r = *Shared(n).resolver;
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    std::string text = bench::LearnedPhrase(i++ * 7919 % n);
    CALLGRIND_TOGGLE_COLLECT;
    auto start = std::chrono::steady_clock::now();
    engine::ResolveResult result = r.ResolveManualOnly(text, kProfile, "");
    auto took = std::chrono::steady_clock::now() - start;
    CALLGRIND_TOGGLE_COLLECT;
    benchmark::DoNotOptimize(result);
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  DumpCounts(n, i);
  ReportPercentiles(state, micros, 0, n);
}

// Past the forgiving index's limit of manual commands no index is built, by rule, so the
// forgiving phrases above are misses that go on to the learned stage: what this times at such a
// size (matched is 0), under a name of its own, in place of BM_ResolveForgivingManual.
void BM_MisheardManualWithoutIndex(benchmark::State& state, size_t n) {
  TimeResolves(state, n, ForgivingPhrase, "");
}

void BM_ResolveMiss(benchmark::State& state, size_t n) {
  TimeResolves(state, n, [](size_t) { return std::string("make me a cup of coffee"); }, "");
}

// Times each call of step (the benchmark's own timer too) and records the median in ms.
template <typename Step>
void TimeSteps(benchmark::State& state, size_t n, Step step) {
  std::vector<double> millis;
  for (auto _ : state) {
    CALLGRIND_ZERO_STATS;
    const auto start = std::chrono::steady_clock::now();
    step();
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    DumpCounts(n, 1);
  }
  Record(running, "ms", n, Median(millis));
}

void BM_PrepareManualIndex(benchmark::State& state, size_t n) {
  std::vector<ManualCommand> commands = bench::LargeManualCommands(n);
  if (auto refused = PrepareManualIndex(base::Context::Background(), commands); !refused) {
    state.SkipWithError(refused.error().Message().c_str());  // over the index's limit
    return;
  }
  TimeSteps(state, n, [&] {
    auto index = PrepareManualIndex(base::Context::Background(), commands);
    benchmark::DoNotOptimize(index);
  });
}

// The manual tables an activation builds (the commands and their exact forms), into a fresh
// resolver each time from a list made beforehand, as the activation hands its list over.
void BM_LoadManualProfile(benchmark::State& state, size_t n) {
  const std::vector<ManualCommand> commands = bench::LargeManualCommands(n);
  std::vector<double> millis;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = NewFastTrackResolver(nullptr, nullptr, nullptr);
    std::vector<ManualCommand> list = commands;
    state.ResumeTiming();
    CALLGRIND_ZERO_STATS;
    const auto start = std::chrono::steady_clock::now();
    r->LoadManualProfile(kProfile, std::move(list), {});
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    DumpCounts(n, 1);
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
  Record(running, "ms", n, Median(millis));
}

// Each iteration loads the owner's cache into a fresh resolver over the store newStore gives.
template <typename NewStore>
void TimeLoads(benchmark::State& state, size_t n, NewStore newStore) {
  SHA256ContextHasher hasher;
  std::vector<double> millis;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = NewFastTrackResolver(newStore(), nullptr, nullptr);
    state.ResumeTiming();
    CALLGRIND_ZERO_STATS;
    const auto start = std::chrono::steady_clock::now();
    base::Error err = r->LoadCache(kOwner, Context(), &hasher);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    DumpCounts(n, 1);
    benchmark::DoNotOptimize(err);
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
  Record(running, "ms", n, Median(millis));
}

void BM_LoadLearnedCache(benchmark::State& state, size_t n) {
  auto store = std::make_shared<FakeCacheStore>();
  store->Put(kOwner, bench::LargeLearnedCache(n));
  TimeLoads(state, n, [&] { return store; });
}

// The cache file's bytes to its record, the first step of a load.
void BM_DecodeLearnedCache(benchmark::State& state, size_t n) {
  const std::string bytes = EncodeCacheFile(bench::LargeLearnedCache(n)).value();
  state.counters["bytes"] = static_cast<double>(bytes.size());
  TimeSteps(state, n, [&] {
    auto file = DecodeCacheFile(bytes);
    benchmark::DoNotOptimize(file);
  });
}

void BM_ParseLearnedCacheJSON(benchmark::State& state, size_t n) {
  const std::string bytes = EncodeCacheFile(bench::LargeLearnedCache(n)).value();
  TimeSteps(state, n, [&] {
    auto doc = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(doc);
  });
}

// A sealed learned cache of n entries written to a temporary folder for the life of this, and
// stores over it that read their owner key anew.
class SealedCacheFolder {
 public:
  explicit SealedCacheFolder(size_t n) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "resolver-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      error_ = "no temporary folder";
      return;
    }
    root_ = tmpl;
    if (base::Error err = Store()->Save(kOwner, bench::LargeLearnedCache(n))) error_ = err.Message();
  }
  ~SealedCacheFolder() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  const std::string& error() const { return error_; }

  std::shared_ptr<scopedCacheFiles> Files() const {
    ScopedCacheFilesOptions o;
    o.deviceProvider = std::make_shared<OSDeviceIDProvider>();
    o.rootDir = root_ / "cache";
    o.protector = std::make_shared<platform::DataProtector>(root_ / "protect");
    return std::make_shared<scopedCacheFiles>(o);
  }
  std::shared_ptr<EncryptedFileCacheStore> Store() const {
    return std::make_shared<EncryptedFileCacheStore>(Files());
  }

 private:
  std::filesystem::path root_;
  std::string error_;
};

// The same load from a sealed file on disk, as the application keeps it: read, decrypt,
// decode, prepare and index, through a fresh store each time (its owner key read anew).
void BM_LoadLearnedCacheSealed(benchmark::State& state, size_t n) {
  const SealedCacheFolder folder(n);
  if (!folder.error().empty()) {
    state.SkipWithError(folder.error().c_str());
    return;
  }
  TimeLoads(state, n, [&] { return folder.Store(); });
}

// The first steps of that load alone: the sealed file read whole and opened in place, the text
// the decoder is handed. The figure is the two together; the counters give each step's median
// and that of freeing the buffer afterwards, which a load pays once it has decoded the text.
void BM_ReadLearnedCacheFile(benchmark::State& state, size_t n) {
  const SealedCacheFolder folder(n);
  if (!folder.error().empty()) {
    state.SkipWithError(folder.error().c_str());
    return;
  }
  const std::shared_ptr<scopedCacheFiles> files = folder.Files();
  const std::filesystem::path path = files->filePath(kOwner, kLearnedCachePurpose, kLearnedCacheSuffix).value();
  const std::string key = files->encryptionKey(kOwner, kLearnedCachePurpose).value();
  std::vector<double> read, open, freed, both;
  const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
  for (auto _ : state) {
    CALLGRIND_ZERO_STATS;
    const auto start = std::chrono::steady_clock::now();
    auto sealed = readPrivateFile(path);
    const auto was_read = std::chrono::steady_clock::now();
    if (!sealed || !sealed->has_value()) {
      state.SkipWithError("the sealed file did not read");
      return;
    }
    auto plain = openInPlace(key, **sealed);
    const auto opened = std::chrono::steady_clock::now();
    DumpCounts(n, 1);
    if (!plain) {
      state.SkipWithError(plain.error().Message().c_str());
      return;
    }
    state.counters["bytes"] = static_cast<double>((*sealed)->size());
    sealed->reset();
    const auto released = std::chrono::steady_clock::now();
    read.push_back(ms(start, was_read));
    open.push_back(ms(was_read, opened));
    freed.push_back(ms(opened, released));
    both.push_back(ms(start, opened));
  }
  state.counters["read_ms"] = Median(read);
  state.counters["open_ms"] = Median(open);
  state.counters["free_ms"] = Median(freed);
  Record(running, "ms", n, Median(both));
}

using SizedBenchmark = void (*)(benchmark::State&, size_t);

struct Registration {
  const char* name;
  SizedBenchmark run;
  int iterations;
  benchmark::TimeUnit unit;
  // Past the index's limit of commands: what runs instead (null: nothing can, by rule).
  const Registration* withoutIndex = nullptr;
  bool needsIndex = false;
};

const Registration kMisheardWithoutIndex{"BM_MisheardManualWithoutIndex", BM_MisheardManualWithoutIndex, 2000,
                                         benchmark::kMicrosecond};

// In this order, at each size.
const Registration kBenchmarks[] = {
    {"BM_ResolveExactManual", BM_ResolveExactManual, 2000, benchmark::kMicrosecond},
    {"BM_ResolveForgivingManual", BM_ResolveForgivingManual, 2000, benchmark::kMicrosecond, &kMisheardWithoutIndex,
     true},
    {"BM_ResolveLearnedExact", BM_ResolveLearnedExact, 2000, benchmark::kMicrosecond},
    {"BM_ResolveLearnedProximity", BM_ResolveLearnedProximity, 500, benchmark::kMicrosecond},
    {"BM_ForgivingMissOnLearnedPhrase", BM_ForgivingMissOnLearnedPhrase, 2000, benchmark::kMicrosecond},
    {"BM_ResolveMiss", BM_ResolveMiss, 500, benchmark::kMicrosecond},
    {"BM_PrepareManualIndex", BM_PrepareManualIndex, 10, benchmark::kMillisecond, nullptr, true},
    {"BM_LoadManualProfile", BM_LoadManualProfile, 10, benchmark::kMillisecond},
    {"BM_DecodeLearnedCache", BM_DecodeLearnedCache, 10, benchmark::kMillisecond},
    {"BM_ParseLearnedCacheJSON", BM_ParseLearnedCacheJSON, 10, benchmark::kMillisecond},
    {"BM_LoadLearnedCache", BM_LoadLearnedCache, 10, benchmark::kMillisecond},
    {"BM_LoadLearnedCacheSealed", BM_LoadLearnedCacheSealed, 10, benchmark::kMillisecond},
    {"BM_ReadLearnedCacheFile", BM_ReadLearnedCacheFile, 10, benchmark::kMillisecond},
};

// Takes "--size N[,N...]" out of the arguments; false when its value is not a list of sizes.
bool TakeSizes(int& argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    int used = 1;
    if (arg == "--size" && i + 1 < argc) {
      value = argv[i + 1];
      used = 2;
    } else if (arg.starts_with("--size=")) {
      value = arg.substr(7);
    } else {
      continue;
    }
    auto parsed = bench::ParseSizes(value);
    if (!parsed) return false;
    sizes = *parsed;
    sizeNamed = true;
    for (int j = i; j + used < argc; ++j) argv[j] = argv[j + used];
    argc -= used;
    --i;
  }
  return true;
}

void PrintGrowth() {
  if (sizes.size() < 2) return;
  std::printf("\n%-34s", "median at size");
  for (size_t n : sizes) std::printf(" %12zu", n);
  for (size_t k = 1; k < sizes.size(); ++k) std::printf("   growth %zu->%zu", sizes[k - 1], sizes[k]);
  std::printf("\n");
  for (const std::string& figure : figureOrder) {
    const Medians& m = medians[figure];
    std::printf("%-34s", figure.c_str());
    for (size_t n : sizes) {
      auto it = m.bySize.find(n);
      if (it == m.bySize.end()) {
        std::printf(" %12s", "-");
      } else {
        std::printf(" %9.2f %-2s", it->second, m.unit.c_str());
      }
    }
    for (size_t k = 1; k < sizes.size(); ++k) {
      auto a = m.bySize.find(sizes[k - 1]), b = m.bySize.find(sizes[k]);
      const std::string growth =
          a == m.bySize.end() || b == m.bySize.end()
              ? "-"
              : fmt::format("{:.2f}x", bench::GrowthPerTenfold(a->first, a->second, b->first, b->second));
      std::printf(" %*s", static_cast<int>(fmt::format("   growth {}->{}", sizes[k - 1], sizes[k]).size()) - 1,
                  growth.c_str());
    }
    std::printf("\n");
  }
  std::printf("growth: the ratio of medians per tenfold of the size (1 is flat, 10 a full scan)\n");
  for (size_t n : sizes) {
    if (n > kMaxManualIndexCommands) {
      std::printf("size %zu: no forgiving index (more than %zu manual commands), by rule: the forgiving match and "
                  "the index build are not measurable there; BM_MisheardManualWithoutIndex is the forgiving "
                  "phrases' miss\n", n, kMaxManualIndexCommands);
    }
  }
}

}  // namespace
}  // namespace ombrel::resolver

int main(int argc, char** argv) {
  using namespace ombrel::resolver;
  if (!TakeSizes(argc, argv)) {
    std::fprintf(stderr, "resolver_bench: --size takes sizes from 1 to %zu in rising order, e.g. 1000,10000,100000\n",
                 ombrel::bench::kMaxTableSize);
    return 2;
  }
  for (size_t n : sizes) {  // one size after the other: its shared tables are built once
    for (const Registration& listed : kBenchmarks) {
      if (listed.needsIndex && n > kMaxManualIndexCommands) {
        std::printf("%s: not measurable by rule (no forgiving index past %zu manual commands)%s\n",
                    SizedName(listed.name, n).c_str(), kMaxManualIndexCommands,
                    listed.withoutIndex ? fmt::format("; {} times those phrases instead", listed.withoutIndex->name).c_str()
                                        : "");
        if (!listed.withoutIndex) continue;
      }
      const Registration& r = listed.needsIndex && n > kMaxManualIndexCommands ? *listed.withoutIndex : listed;
      benchmark::RegisterBenchmark(SizedName(r.name, n).c_str(), [r, n](benchmark::State& s) {
        running = r.name;
        r.run(s, n);
      })
          // The loads and builds of the largest tables take seconds each: three of them.
          ->Iterations(r.unit == benchmark::kMillisecond && n > ombrel::bench::kTableSize ? std::min(r.iterations, 3)
                                                                                   : r.iterations)
          ->Unit(r.unit);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintGrowth();
  return 0;
}
