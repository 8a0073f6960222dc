// The install transaction over the real installed tree (what `cmake --install` writes, as it
// lays it out: the program's own folder in the prefix beside bin, lib and share): from "prepared" to "committed" and acknowledged, and recovery
// after a kill at each rename the transaction makes. Times are the transaction's own work:
// the fake installer's copy of the new tree is measured apart and taken out.
//
//   transaction_bench [--tree=<installed prefix>] [benchmark flags]
// Without --tree the build tree is installed into a temporary folder first.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/crypto/sha256.h"
#include "platform/registry/registry.h"
#include "update/transaction/durability_barrier.h"
#include "update/durable/locations.h"
#include "update/durable/machine_registry.h"
#include "update/refuse_all_checks.h"
#include "update/transaction/transaction_engine.h"

namespace {

int g_kill_after = 0;

}  // namespace

// The kill points: every rename the update library makes comes here (see the crash tests).
extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) {
  const int r = int(syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
  if (r == 0 && g_kill_after > 0 && --g_kill_after == 0) kill(getpid(), SIGKILL);
  return r;
}
extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  return renameat2(olddirfd, oldpath, newdirfd, newpath, 0);
}
extern "C" int rename(const char* oldpath, const char* newpath) {
  return renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

namespace {

namespace fs = std::filesystem;
using namespace ombrel;
using namespace ombrel::update;
using Clock = std::chrono::steady_clock;

fs::path g_tree;  // the installed prefix copied into each machine's prefix
uint64_t g_tree_bytes = 0;  // of its application folder

// The installed program's own folder, as a release installer writes it.
void CopyAppFolder(const fs::path& to) {
  fs::create_directories(to);
  fs::copy(g_tree / std::string(kApplicationFolder), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Another program in bin, which an update must leave alone.
constexpr const char* kForeign = "bin/mytool";

struct Machine {
  fs::path root;
  InstallLocations at;
  fs::path tree;  // the installed prefix
  std::unique_ptr<platform::FileRegistry> registry;
  TransactionMachine machine;
  std::string app_dir, app, updater, journal, installer;
  double installer_seconds = 0;

  explicit Machine(const fs::path& r) : root(r), at{r / "prefix", r / "state", r / "config"}, tree(r / "installed") {
    fs::remove_all(root);
    fs::create_directories(root);
    fs::permissions(root, fs::perms(0755));
    registry = std::make_unique<platform::FileRegistry>(machineRegistryRoot(at));
    machine = {at, registry.get(), &RefuseAllInstalledArtifactChecks()};
    // The installed tree in a prefix of its own, laid out as installed, beside the machine's
    // managed one: the transaction's work is measured without the release checks of an
    // installation the machine manages, which a changed test tree could not pass.
    const InstallLocations installed{tree, at.state_root, at.config_dir};
    app_dir = ApplicationFolder(installed).string();
    app = canonicalApplicationPath(installed);
    updater = canonicalUpdaterPath(installed);
    journal = TransactionJournalPath(at);
    fs::create_directories(fs::path(journal).parent_path());
    installer = (root / "ombrel-installer").string();
    FILE* f = fopen(installer.c_str(), "w");
    fputs("installer", f);
    fclose(f);
    fs::copy(g_tree, tree, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    FILE* foreign = fopen((tree / kForeign).c_str(), "w");
    fputs("mine", foreign);
    fclose(foreign);
  }
  ~Machine() { fs::remove_all(root); }

  InstallTransactionInputs Inputs() {
    InstallTransactionInputs in;
    in.journal_path = journal;
    in.runner = [this](const base::Context&, const std::string&) {
      const auto t0 = Clock::now();
      CopyAppFolder(app_dir);
      // A new release: the application's bytes differ.
      FILE* f = fopen(app.c_str(), "a");
      fputs("new", f);
      fclose(f);
      installer_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
      return base::Error();
    };
    in.writer = WriteTransactionJournal;
    in.keep_receipt = true;
    in.request.InstallerPath = installer;
    in.request.AppPath = app;
    in.request.UpdaterPath = updater;
    in.request.MarkerPath = (root / "config" / "update-complete.json").string();
    in.request.Version = "1.2.3";
    in.request.Checksum = base::Sha256Hex("installer");
    in.durability = [this](const TransactionJournal& j) {
      return makeInstalledTransactionStateDurable(j, at);
    };
    return in;
  }

  base::Error InstallAndCommit() {
    TRY(runInstallTransactionWithIDAndDurability(Inputs(), machine));
    TRY(finaliseInstalledTransaction(journal, app, updater, true, machine));
    auto j = TRY(ReadTransactionJournal(journal, at));
    TRY(acknowledgeTransactionOutcomeLocked(journal, *j, machine));
    if (!fs::exists(tree / kForeign)) return base::Error::New("the update removed another program in bin");
    return base::Error();
  }
};

fs::path Scratch() { return fs::temp_directory_path() / ("ombrel-transaction-bench-" + std::to_string(getpid())); }

void BM_InstallToCommitted(benchmark::State& state) {
  for (auto _ : state) {
    Machine m(Scratch());
    const auto t0 = Clock::now();
    const base::Error err = m.InstallAndCommit();
    const double total = std::chrono::duration<double>(Clock::now() - t0).count();
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    state.SetIterationTime(total - m.installer_seconds);
    state.counters["installer_copy_s"] = m.installer_seconds;
  }
  state.counters["app_folder_MB"] = double(g_tree_bytes) / 1e6;
}
BENCHMARK(BM_InstallToCommitted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Killed after rename n (1 prepared, 2 updater copy, 3 folder moved, 4 backed up, 5 installed,
// 6 finalising, 7 and 8 backups removed, 9 committed), then recovered.
void BM_RecoverAfterKill(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    Machine m(Scratch());
    const pid_t child = fork();
    if (child == 0) {
      g_kill_after = n;
      const base::Error err = m.InstallAndCommit();
      _exit(err ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) {
      state.SkipWithError("the transaction ended before the kill point");
      break;
    }
    const auto t0 = Clock::now();
    const base::Error err = RecoverInterruptedTransaction(m.journal, m.app, m.updater, m.machine);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_RecoverAfterKill)->DenseRange(1, 9)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  fs::path installed;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--tree=")) {
      g_tree = a.substr(7);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_tree.empty()) {
    installed = fs::temp_directory_path() / ("ombrel-transaction-tree-" + std::to_string(getpid()));
    const std::string cmd = "cmake --install '" + std::string(OMBREL_BINARY_DIR) + "' --prefix '" +
                            installed.string() + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      fprintf(stderr, "transaction_bench: cmake --install failed\n");
      return 1;
    }
    g_tree = installed;
  }
  // What the transaction moves: the program's own folder.
  for (const auto& e : fs::recursive_directory_iterator(g_tree / std::string(kApplicationFolder))) {
    if (e.is_regular_file()) g_tree_bytes += e.file_size();
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!installed.empty()) fs::remove_all(installed);
  return 0;
}
