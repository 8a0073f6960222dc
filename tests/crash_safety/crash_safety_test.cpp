// Every durable write, killed (SIGKILL) at each step in a child process: the file then holds
// exactly its old bytes (killed before the rename) or exactly its new bytes (after it), the next
// load works and finds that generation, and once the next write has run no temporary file is
// left. The atomic writer linked here is its test build, with crash points.
//
// The test program is also the child: with OMBREL_CRASH_WRITER set it runs one write and exits.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "base/files/crash_point.h"
#include "crash_safety/crash_plan.h"
#include "crash_safety/durable_writers.h"
#include "testing/test_support.h"

extern char** environ;

namespace ombrel::crashsafety {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPoints[] = {base::kCrashAfterTempCreated, base::kCrashAfterPartialWrite,
                                        base::kCrashAfterSync, base::kCrashAfterRename,
                                        base::kCrashBeforeFolderSync};

bool AfterRename(std::string_view point) {
  return point == base::kCrashAfterRename || point == base::kCrashBeforeFolderSync;
}

ChildEnd RunChild(const std::string& writer, const fs::path& dir, int gen,
                  const std::string& crash_at = "", const fs::path& record = {},
                  const std::vector<std::string>& more_env = {}) {
  return SpawnWriterChild(writer, dir, gen, crash_at, record, more_env);
}

// The updater's temporary files: "<name>.tmp-" and one to ten digits, and removal residues.
bool IsUpdaterTemporaryName(const std::string& name) {
  static const std::regex temp(R"(.*\.tmp-[0-9]{1,10})");
  return std::regex_match(name, temp) || name.starts_with(".Ombrel.update-remove-");
}

std::vector<std::string> TemporaryFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".ombrel-config-") || name.starts_with(".ombrel-cache-") ||
        IsUpdaterTemporaryName(name)) {
      out.push_back(e.path().string());
    }
  }
  return out;
}

std::optional<std::string> Contents(const fs::path& p) {
  if (!fs::exists(p)) return std::nullopt;
  return testing::ReadFile(p);
}

class CrashSafetyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CrashSafetyTest, KilledAtEveryStepLeavesOldOrNewBytesAndNoTemporaryFile) {
  const std::string writer = GetParam();
  const DurableWriter* w = FindDurableWriter(writer);
  ASSERT_NE(w, nullptr);
  // The old state: one complete write.
  testing::TempDir base;
  ASSERT_EQ(RunChild(writer, base.path(), 1).exit_code, 0);
  auto first = w->load(base.path());
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(*first, 1);

  for (std::string_view point : kPoints) {
    // Each write the operation makes, in turn, until one run gets through the point untouched.
    for (int occurrence = 1;; ++occurrence) {
      const std::string at = std::string(point) + "#" + std::to_string(occurrence);
      SCOPED_TRACE(writer + " killed at " + at);
      testing::TempDir tmp;
      const fs::path dir = tmp / "state";
      fs::copy(base.path(), dir, fs::copy_options::recursive);
      const fs::path record = tmp / "record";
      const ChildEnd end = RunChild(writer, dir, 2, at, record);
      if (!end.killed) {
        ASSERT_EQ(end.exit_code, 0) << "the write failed";
        ASSERT_GT(occurrence, 1) << "the write never reached the point";
        break;
      }
      const std::vector<RecordedWrite> writes = ReadRecord(record);
      ASSERT_FALSE(writes.empty());
      ASSERT_TRUE(writes.back().killed);
      const RecordedWrite& killed = writes.back();

      // What the destination held as the killed write began.
      ASSERT_GE(writes.size(), 2u);
      const RecordedWrite& start = writes[writes.size() - 2];
      ASSERT_EQ(start.destination, killed.destination);
      const std::optional<std::string> old =
          start.existed ? std::optional<std::string>(start.bytes) : std::nullopt;
      const std::optional<std::string> now = Contents(killed.destination);
      if (AfterRename(point)) {
        EXPECT_EQ(now, killed.bytes) << killed.destination << " lacks the new bytes";
      } else {
        EXPECT_EQ(now, old) << killed.destination << " lost its old bytes";
      }

      auto loaded = w->load(dir);
      ASSERT_TRUE(loaded) << loaded.error().Message();
      if (writer == "SessionFile") {
        // Its revocation marker stands while the file is replaced: a crash then restores
        // nothing, by design, until the next sign-in.
        EXPECT_THAT(*loaded, ::testing::AnyOf(0, 1, 2));
      } else {
        EXPECT_EQ(*loaded, AfterRename(point) ? 2 : 1);
      }

      // The next write runs, cleans up after the killed one and is what the next load finds.
      ASSERT_EQ(RunChild(writer, dir, 3).exit_code, 0) << "the next write failed";
      EXPECT_THAT(TemporaryFiles(dir), ::testing::IsEmpty());
      auto next = w->load(dir);
      ASSERT_TRUE(next) << next.error().Message();
      EXPECT_EQ(*next, 3);
    }
  }
}

#define OMBREL_GENERATIONAL_WRITERS                                                             \
  "WriteFileAtomic", "WriteFileAtomicOwnerOnly", "ConfigFile", "LearnedCache", "PolicySnapshot", \
      "ReplyTextCache", "SessionFile", "GremlinRemap", "GeneratedBindingFile", "ProfileStore",   \
      "PersonalityStore", "CorrectionStore", "ThinkingFillers", "BindingSnapshot", "Registry", \
      "UpdaterControlFile", "ActionLog", "GameAssociations"

INSTANTIATE_TEST_SUITE_P(Writers, CrashSafetyTest, ::testing::Values(OMBREL_GENERATIONAL_WRITERS),
                         [](const auto& info) { return info.param; });

// A power cut keeps only what was flushed: the page cache, which survives a killed process,
// is lost. The child runs with a preloaded library that records the order of its writes,
// flushes and renames; replayed, every rename must come after the flush of the content it
// puts in place, a later rename in a folder only after the flush of the folder that made an
// earlier one durable, and by the end of the write every rename's folder and every written
// file must be flushed.
std::vector<std::string> PowerLossFaults(const fs::path& log) {
  struct Fd {
    std::string path;
    bool dir = false;
  };
  std::map<int, Fd> fds;
  std::map<std::string, bool> unsynced;                  // file path: written since its flush
  std::map<std::string, std::vector<std::string>> pending;  // folder: renames not yet durable
  std::vector<std::string> faults;
  std::istringstream lines(testing::ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    const size_t sp = line.find(' ');
    const std::string op = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    const size_t sp2 = rest.find(' ');
    const int fd = std::atoi(rest.substr(0, sp2).c_str());
    if (op == "open" || op == "dir") {
      fds[fd] = Fd{rest.substr(sp2 + 1), op == "dir"};
    } else if (op == "write" && fds.contains(fd) && !fds[fd].dir) {
      unsynced[fds[fd].path] = true;
    } else if (op == "sync" && fds.contains(fd)) {
      if (fds[fd].dir) {
        pending.erase(fds[fd].path);
      } else {
        unsynced[fds[fd].path] = false;
      }
    } else if (op == "close") {
      fds.erase(fd);
    } else if (op == "rename") {
      const size_t tab = rest.find('\t');
      const std::string from = rest.substr(0, tab), to = rest.substr(tab + 1);
      const std::string folder = fs::path(to).parent_path().string();
      const std::string what = from + " -> " + to;
      if (unsynced[from]) faults.push_back("renamed before its content was flushed: " + what);
      for (const std::string& earlier : pending[folder]) {
        faults.push_back("renamed before the folder flush of the earlier " + earlier + ": " + what);
      }
      unsynced[to] = unsynced[from];
      unsynced.erase(from);
      // A folder's rename carries the state of the files below it.
      std::map<std::string, bool> moved;
      for (auto it = unsynced.begin(); it != unsynced.end();) {
        if (it->first.starts_with(from + "/")) {
          moved[to + it->first.substr(from.size())] = it->second;
          it = unsynced.erase(it);
        } else {
          ++it;
        }
      }
      unsynced.merge(moved);
      for (auto& [n, f] : fds) {
        if (f.path == from) f.path = to;
      }
      pending[folder].push_back(what);
    }
  }
  for (const auto& [folder, renames] : pending) {
    for (const std::string& r : renames) faults.push_back("folder never flushed after " + r);
  }
  for (const auto& [path, dirty] : unsynced) {
    if (dirty && fs::exists(path)) faults.push_back("written and never flushed: " + path);
  }
  return faults;
}

class PowerLossTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PowerLossTest, EveryRenameAndWriteIsDurableInOrder) {
  const std::string writer = GetParam();
  testing::TempDir tmp;
  const fs::path dir = tmp / "state";
  fs::create_directories(dir);
  ASSERT_EQ(RunChild(writer, dir, 1).exit_code, 0);
  const fs::path log = tmp / "sync.log";
  const std::vector<std::string> env = {std::string("LD_PRELOAD=") + OMBREL_SYNC_ORDER_SHIM,
                                        "OMBREL_SYNC_LOG=" + log.string(),
                                        // The sanitiser runtimes let the library load ahead of them.
                                        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  ASSERT_EQ(RunChild(writer, dir, 2, "", {}, env).exit_code, 0);
  ASSERT_TRUE(fs::exists(log)) << "the library recorded nothing";
  EXPECT_NE(testing::ReadFile(log).find("rename "), std::string::npos) << "no rename recorded";
  EXPECT_THAT(PowerLossFaults(log), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Writers, PowerLossTest,
                         ::testing::Values(OMBREL_GENERATIONAL_WRITERS, "MigrationBackupThenWriteBack",
                                           "QuarantineThenDefaults", "UpdaterFileCopy", "ModelPromotion",
                                           "CommunityInstall"),
                         [](const auto& info) { return info.param; });

// The child: one write of one generation.
int RunWriterChild(const char* name) {
  const DurableWriter* w = FindDurableWriter(name);
  const char* dir = std::getenv(kDirEnv);
  const char* gen = std::getenv(kGenerationEnv);
  if (!w || !dir || !gen) return 2;
  base::Error err = w->write(dir, std::atoi(gen));
  if (err) {
    fprintf(stderr, "%s: %s\n", name, err.Message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace ombrel::crashsafety

int main(int argc, char** argv) {
  if (const char* writer = std::getenv(ombrel::crashsafety::kWriterEnv)) {
    return ombrel::crashsafety::RunWriterChild(writer);
  }
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
