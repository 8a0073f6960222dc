// Every reader of outside input, through its fuzz target's entry point, fed 1 MiB of nesting in
// its own syntax and, where its limit is smaller, nesting of just its limit (fuzz/readers.txt):
// each run ends, in a child process with a time and an address-space limit, without a crash
// or a broken promise, and within a bounded peak of memory.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fuzz_check.h"
#include "fuzz_entries.h"

namespace ombrel::fuzz {
namespace {

constexpr size_t kNestingBytes = 1u << 20;
// Far past what a bounded reader of 1 MiB needs, far below what a runaway one takes.
constexpr long kPeakMemoryKiB = 1L << 20;  // 1 GiB
constexpr unsigned kHangSeconds = 120;     // a guard against a hang, not a speed goal

struct Reader {
  size_t max_len = 0;
  std::string prefix, open, close;
};

// "\x20", "\n", "\t", "\r", "\\" and "-" for nothing, as scripts/fuzz reads them with printf %b.
std::string Unescape(const std::string& field) {
  if (field == "-") return "";
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 >= field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    if (c == 'x' && i + 2 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'r') {
      out += '\r';
    } else {
      out += c;
    }
  }
  return out;
}

const std::map<std::string, Reader>& Readers() {
  static const std::map<std::string, Reader> readers = [] {
    std::map<std::string, Reader> out;
    std::ifstream in(std::string(OMBREL_SOURCE_DIR) + "/fuzz/readers.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string name, max_len, prefix, open, close;
      fields >> name >> max_len >> prefix >> open >> close;
      out[name] = Reader{std::stoul(max_len), Unescape(prefix), Unescape(open), Unescape(close)};
    }
    return out;
  }();
  return readers;
}

// prefix, then as many opening tokens as closing ones within size bytes.
std::string Nesting(const Reader& r, size_t size) {
  std::string out = r.prefix;
  const size_t pair = r.open.size() + r.close.size();
  const size_t levels = size > out.size() ? (size - out.size()) / pair : 0;
  out.reserve(out.size() + levels * pair);
  for (size_t i = 0; i < levels; ++i) out += r.open;
  for (size_t i = 0; i < levels; ++i) out += r.close;
  return out;
}

TEST(FuzzReaders, EveryTargetHasARowAndEveryRowATarget) {
  std::set<std::string> targets, rows;
  for (const FuzzEntry& e : FuzzEntries()) targets.insert(e.name);
  for (const auto& [name, reader] : Readers()) {
    rows.insert(name);
    EXPECT_GT(reader.max_len, 0u) << name;
    EXPECT_FALSE(reader.open.empty()) << name;
  }
  EXPECT_EQ(targets, rows) << "fuzz/readers.txt must have one row per fuzz target";
}

class DeepNesting : public ::testing::TestWithParam<FuzzEntry> {};

}  // namespace

// The target's name in test output, not its bytes.
void PrintTo(const FuzzEntry& entry, std::ostream* os) { *os << entry.name; }

namespace {

TEST_P(DeepNesting, EndsWithinBoundedTimeAndMemory) {
  const FuzzEntry& entry = GetParam();
  auto row = Readers().find(entry.name);
  ASSERT_NE(row, Readers().end()) << entry.name << " has no row in fuzz/readers.txt";
  std::set<size_t> sizes{kNestingBytes};
  if (row->second.max_len < kNestingBytes) sizes.insert(row->second.max_len);
  for (const size_t size : sizes) {
    const std::string input = Nesting(row->second, size);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(kHangSeconds);
      // A limit on growth: a sanitised build has reserved terabytes for its shadow memory
      // before the run starts, so a limit on the whole would refuse its first allocation.
      unsigned long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      const rlim_t limit = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (8ul << 30);
      const rlimit as{limit, limit};
      ::setrlimit(RLIMIT_AS, &as);
      if (entry.init) {
        int argc = 1;
        char name[] = "fuzz_entry_tests";
        char* args[] = {name, nullptr};
        char** argv = args;
        entry.init(&argc, &argv);
      }
      entry.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
      RemoveWhatThisProcessMade();  // _Exit skips the exit handler that would remove them
      std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    if (WIFSIGNALED(status)) {
      ADD_FAILURE() << entry.name << " on " << size << " bytes of nesting: killed by signal "
                    << WTERMSIG(status) << (WTERMSIG(status) == SIGALRM ? " (hung)" : "");
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << entry.name << " on " << size << " bytes";
    EXPECT_LT(usage.ru_maxrss, kPeakMemoryKiB) << entry.name << " on " << size << " bytes (KiB)";
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, DeepNesting, ::testing::ValuesIn(FuzzEntries()),
                         [](const ::testing::TestParamInfo<FuzzEntry>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ombrel::fuzz
