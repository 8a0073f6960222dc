// Every reader of outside input, through its fuzz target's entry point, fed nesting in its own
// syntax (fuzz/readers.txt): 1 MiB of it and, where its size limit is smaller, the limit's
// worth; and, where the reader bounds the nesting, nesting of just that bound and of one level
// more. Each run is a child process with a time, an address-space and a stack limit, and must
// end without a crash or a broken promise, within a bounded peak of memory, and with the
// outcome its row states: refused for its nesting (the reader stopped at its bound, as
// base::NestingRefusals counts) past the bound, and not at it.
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
#include <vector>

#include <gtest/gtest.h>

#include "base/nesting_refusal.h"
#include "fuzz_check.h"
#include "fuzz_entries.h"

namespace ombrel::fuzz {
namespace {

constexpr size_t kNestingBytes = 1u << 20;
// Far past what a bounded reader of 1 MiB needs, far below what a runaway one takes.
constexpr long kPeakMemoryKiB = 1L << 20;  // 1 GiB
constexpr unsigned kHangSeconds = 120;     // a guard against a hang, not a speed goal
// Far more than a bounded reader needs at its bound, far less than one that recurses once per
// level of 10,000 does.
constexpr rlim_t kStackBytes = 512u << 10;
// The exit status of a child whose reader refused the input for its nesting.
constexpr int kRefusedForNesting = 10;

struct Reader {
  size_t max_len = 0;
  size_t depth = 0;  // the levels the reader takes; 0 when it bounds only the size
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
      std::string name, max_len, depth, prefix, open, close;
      fields >> name >> max_len >> depth >> prefix >> open >> close;
      out[name] = Reader{std::stoul(max_len), depth == "-" ? 0 : std::stoul(depth), Unescape(prefix),
                         Unescape(open), Unescape(close)};
    }
    return out;
  }();
  return readers;
}

// prefix, then levels opening tokens and as many closing ones.
std::string Levels(const Reader& r, size_t levels) {
  std::string out = r.prefix;
  out.reserve(out.size() + levels * (r.open.size() + r.close.size()));
  for (size_t i = 0; i < levels; ++i) out += r.open;
  for (size_t i = 0; i < levels; ++i) out += r.close;
  return out;
}

// As many levels as fit in size bytes.
std::string Nesting(const Reader& r, size_t size) {
  const size_t pair = r.open.size() + r.close.size();
  return Levels(r, size > r.prefix.size() ? (size - r.prefix.size()) / pair : 0);
}

TEST(FuzzReaders, EveryTargetHasARowAndEveryRowATarget) {
  std::set<std::string> targets, rows;
  for (const FuzzEntry& e : FuzzEntries()) targets.insert(e.name);
  for (const auto& [name, reader] : Readers()) {
    rows.insert(name);
    EXPECT_GT(reader.max_len, 0u) << name;
    EXPECT_FALSE(reader.open.empty()) << name;
    if (reader.depth > 0) {
      EXPECT_LE(Levels(reader, reader.depth + 1).size(), reader.max_len)
          << name << ": one level past the bound must fit the size limit";
    }
  }
  EXPECT_EQ(targets, rows) << "fuzz/readers.txt must have one row per fuzz target";
}

// How a run of one input ended.
struct Outcome {
  bool ended = false;  // exited, neither killed nor hung
  bool refused_for_nesting = false;
  long peak_kib = 0;
  std::string how;  // for a run that did not end
};

Outcome RunChild(const FuzzEntry& entry, const std::string& input) {
  const pid_t pid = ::fork();
  if (pid < 0) return {false, false, 0, "fork failed"};
  if (pid == 0) {
    ::alarm(kHangSeconds);
    // A limit on growth: a sanitised build has reserved terabytes for its shadow memory
    // before the run starts, so a limit on the whole would refuse its first allocation.
    unsigned long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (8ul << 30);
    const rlimit as{limit, limit};
    ::setrlimit(RLIMIT_AS, &as);
    const rlimit stack{kStackBytes, kStackBytes};
    ::setrlimit(RLIMIT_STACK, &stack);
    if (entry.init) {
      int argc = 1;
      char name[] = "fuzz_entry_tests";
      char* args[] = {name, nullptr};
      char** argv = args;
      entry.init(&argc, &argv);
    }
    const uint64_t before = base::NestingRefusals();
    entry.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    const bool refused = base::NestingRefusals() > before;
    RemoveWhatThisProcessMade();  // _Exit skips the exit handler that would remove them
    std::_Exit(refused ? kRefusedForNesting : 0);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return {false, false, 0, "wait failed"};
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return {false, false, usage.ru_maxrss,
            "killed by signal " + std::to_string(sig) + (sig == SIGALRM ? " (hung)" : "")};
  }
  const int code = WEXITSTATUS(status);
  if (code != 0 && code != kRefusedForNesting) {
    return {false, false, usage.ru_maxrss, "exit status " + std::to_string(code)};
  }
  return {true, code == kRefusedForNesting, usage.ru_maxrss, ""};
}

class DeepNesting : public ::testing::TestWithParam<FuzzEntry> {};

}  // namespace

// The target's name in test output, not its bytes.
void PrintTo(const FuzzEntry& entry, std::ostream* os) { *os << entry.name; }

namespace {

TEST_P(DeepNesting, EndsWithTheOutcomeItsRowStates) {
  const FuzzEntry& entry = GetParam();
  auto row = Readers().find(entry.name);
  ASSERT_NE(row, Readers().end()) << entry.name << " has no row in fuzz/readers.txt";
  const Reader& r = row->second;
  struct Case {
    std::string what, input;
    bool refused;  // the outcome the row states: refused for its nesting, or not
    bool stated;   // false: only that the run ends
  };
  std::vector<Case> cases;
  // The bytes that fit the size limit are refused for their nesting when the reader bounds it;
  // larger inputs may be refused for their size first.
  cases.push_back({"1 MiB of nesting", Nesting(r, kNestingBytes), r.depth > 0 && r.max_len >= kNestingBytes,
                   r.max_len >= kNestingBytes});
  if (r.max_len < kNestingBytes) {
    cases.push_back({"its size limit of nesting", Nesting(r, r.max_len), r.depth > 0, true});
  }
  if (r.depth > 0) {
    cases.push_back({std::to_string(r.depth) + " levels, its bound", Levels(r, r.depth), false, true});
    cases.push_back({std::to_string(r.depth + 1) + " levels, one past", Levels(r, r.depth + 1), true, true});
  }
  for (const Case& c : cases) {
    const Outcome o = RunChild(entry, c.input);
    if (!o.ended) {
      ADD_FAILURE() << entry.name << " on " << c.what << " (" << c.input.size() << " bytes): " << o.how;
      continue;
    }
    EXPECT_LT(o.peak_kib, kPeakMemoryKiB) << entry.name << " on " << c.what << " (KiB)";
    if (c.stated) {
      EXPECT_EQ(o.refused_for_nesting, c.refused)
          << entry.name << " on " << c.what << ": " << (c.refused ? "not refused" : "refused")
          << " for its nesting";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, DeepNesting, ::testing::ValuesIn(FuzzEntries()),
                         [](const ::testing::TestParamInfo<FuzzEntry>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ombrel::fuzz
