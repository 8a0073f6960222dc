// The Profiles page's first call over a large "profiles.json": GetProfiles through the bridge
// table, answered as the bridge server answers it (the result as JSON text), for a file of
// about 80 MB (one profile of 500,000 manual commands, and four small ones); and a start over a
// file of 40,000 small profiles.
//   build/bench/profiles_bench
// The figure is the row's real time.
//
// Figures (one machine shared with other work; release build):
// | file                                   | GetProfiles answered as text |
// |----------------------------------------|------------------------------|
// | 104 MB (this row, 500,000 commands)    | 1,827 ms                     |
// A start over 40,000 small profiles (69 MB, BM_StartOverFortyThousandProfiles): 8,166 ms while
// each entry's ID was searched for in the list loaded so far, 2,397 ms with a set of them.
// Through the real program (115 MB, 40,000 profiles): the first GetProfiles 13,834 and 9,685 ms
// before, 8,281 and 6,359 ms after; later calls about 3 s (JSON text, as above).
// Through the real program over the bridge (80.8 MB, 280,000 commands, node's fetch and
// parse included): 1,782, 1,417 and 1,388 ms for three calls; the Profiles page listed the
// profiles 46 ms after its tab was pressed. Where the time goes (perf, 200 Hz): the store's
// JSON writer (about 22%: push_back, AppendString, IndentJson), the answer's parse of that
// text into a JSON value (about 17%), its dump back to text (about 8%), and allocation.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/profiles/profile_bindings.h"
#include "app/profiles/profile_store.h"
#include "platform/shell/bridge_table.h"

namespace {

using namespace ombrel;
namespace fs = std::filesystem;

struct LargeStore {
  fs::path dir;
  app::ProfileService store;
  platform::BridgeTable table;

  explicit LargeStore(size_t commands) {
    dir = fs::temp_directory_path() / ("ombrel-profiles-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    store.startup(base::Context::Background(), dir);
    for (int i = 0; i < 4; ++i) static_cast<void>(store.CreateProfile("Small " + std::to_string(i), "Game", "custom"));
    app::Profile large = store.CreateProfile("Large", "Large", "custom").value();
    large.ManualCommands = app::NullableList<app::ManualCommand>(std::vector<app::ManualCommand>(commands));
    for (size_t i = 0; i < commands; ++i) {
      app::ManualCommand& c = large.ManualCommands[i];
      c.ID = "command-" + std::to_string(i);
      c.Phrase = "engage the forward thruster number " + std::to_string(i);
      c.Action = "F" + std::to_string(i % 12 + 1);
      c.ActionType = "keyboard";
      c.Enabled = true;
    }
    if (base::Error err = store.UpdateProfile(large)) std::abort();
    app::BindProfileService(table, store, nullptr);
  }
  ~LargeStore() { fs::remove_all(dir); }
};

void BM_GetProfilesOfAnEightyMegabyteFile(benchmark::State& state) {
  static LargeStore large(500000);
  state.counters["file_mb"] = static_cast<double>(fs::file_size(large.dir / "profiles.json")) / 1e6;
  for (auto _ : state) {
    auto answer = large.table.Call("ProfileService", "GetProfiles", nlohmann::json::array());
    if (!answer) std::abort();
    std::string body = answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_GetProfilesOfAnEightyMegabyteFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A start over a file of 40,000 small profiles (about 115 MB): the store's load.
struct ManyProfilesFile {
  fs::path dir;
  explicit ManyProfilesFile(size_t profiles) {
    dir = fs::temp_directory_path() / ("ombrel-profiles-many-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    nlohmann::json file;
    {
      app::ProfileService one;
      one.startup(base::Context::Background(), dir);
      if (!one.CreateProfile("Profile", "Game", "custom")) std::abort();
      std::ifstream in(dir / "profiles.json");
      file = nlohmann::json::parse(in);
    }
    const nlohmann::json first = file["profiles"][0];
    file["profiles"] = nlohmann::json::array();
    for (size_t i = 0; i < profiles; ++i) {
      nlohmann::json p = first;
      p["id"] = fmt::format("{:08x}-0000-4000-8000-{:012x}", i * 2654435761u % 4294967296u, i);
      p["gameAssociationId"] = "custom:" + p["id"].get<std::string>();
      p["name"] = "Profile " + std::to_string(i);
      file["profiles"].push_back(std::move(p));
    }
    std::ofstream(dir / "profiles.json") << file.dump(2);
  }
  ~ManyProfilesFile() { fs::remove_all(dir); }
};

void BM_StartOverFortyThousandProfiles(benchmark::State& state) {
  static ManyProfilesFile many(40000);
  state.counters["file_mb"] = static_cast<double>(fs::file_size(many.dir / "profiles.json")) / 1e6;
  for (auto _ : state) {
    app::ProfileService store;
    store.startup(base::Context::Background(), many.dir);
    if (store.profileLoadError() || store.GetProfiles().size() != 40000) std::abort();
  }
}
BENCHMARK(BM_StartOverFortyThousandProfiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
