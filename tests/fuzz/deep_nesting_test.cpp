// Every reader of outside input, through its fuzz target's entry point, fed nesting in its own
// syntax (fuzz/readers.txt): 1 MiB of it and, where its size limit is smaller, the limit's
// worth; and, where the reader bounds the nesting, nesting of just that bound and of one level
// more. Each run is a child process with a time, an address-space and a stack limit, and must
// end without a crash or a broken promise, within a bounded peak of memory, and with the
// outcome its row states: refused for its nesting (the reader stopped at its bound, as
// base::NestingRefusals counts) past the bound, and not at it. A row without a bound gives its
// reason (no nesting, a fixed number of levels, or an explicit stack) and what its reader makes
// of the nesting within its size limit: parsed, or refused (with words of its error), as the
// target notes its reader's answer (fuzz::NoteRead).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/formats/nesting_refusal.h"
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

// What a row says of its reader's nesting.
enum class Nests {
  kBounded,  // it takes depth levels and refuses one more, counted by base::NestingRefusals
  kNone,     // the format as read has no nesting
  kFixed,    // the reader reads a fixed number of levels and never deeper
  kStack,    // nesting kept on an explicit stack, bounded only by the size
};

struct Reader {
  size_t max_len = 0;
  Nests nests = Nests::kNone;
  size_t depth = 0;  // the levels the reader takes, for kBounded
  std::string prefix, suffix;
  // Each level: an opening token (tokens[0] for the first, then tokens[1...] in turn) and
  // either a closing token, or, where length_prefixed, the varint length of what it holds.
  std::vector<std::string> tokens;
  std::string close;
  bool length_prefixed = false;
  std::string reason;  // why a row without a bound has none
  // For a row without a bound, what its reader makes of the nesting within its size limit:
  // "parsed", or "refused: " and words its error holds.
  std::string expect;
};

// A row's words after its syntax: for a bounded row, none; else "parsed" or "refused", the
// latter maybe with words of its error in double quotes, then the reason. Sets expect and
// reason; false when the words are neither.
bool ReadExpectation(const std::string& rest, Reader& r) {
  std::istringstream words(rest);
  std::string outcome;
  words >> outcome;
  if (outcome == "parsed") {
    r.expect = "parsed";
  } else if (outcome == "refused") {
    r.expect = "refused: ";
    words >> std::ws;
    if (words.peek() == '"') {
      words.get();
      std::string error;
      if (!std::getline(words, error, '"')) return false;
      r.expect += error;
    }
  } else {
    return false;
  }
  std::getline(words >> std::ws, r.reason);
  return true;
}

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
      std::string name, max_len, depth, prefix, open, close, suffix;
      fields >> name >> max_len >> depth >> prefix >> open >> close >> suffix;
      Reader r;
      r.max_len = std::stoul(max_len);
      if (depth == "none") {
        r.nests = Nests::kNone;
      } else if (depth == "fixed") {
        r.nests = Nests::kFixed;
      } else if (depth == "stack") {
        r.nests = Nests::kStack;
      } else {
        r.nests = Nests::kBounded;
        r.depth = std::stoul(depth);  // throws on anything else, so a wrong word fails the test
      }
      r.prefix = Unescape(prefix);
      r.suffix = Unescape(suffix);
      std::istringstream list(open);
      for (std::string token; std::getline(list, token, ',');) r.tokens.push_back(Unescape(token));
      r.length_prefixed = close == "@varint";
      if (!r.length_prefixed) r.close = Unescape(close);
      std::string rest;
      std::getline(fields >> std::ws, rest);
      if (r.nests == Nests::kBounded) {
        r.reason = rest;
      } else if (!ReadExpectation(rest, r)) {
        r.reason.clear();  // fails the check of rows below: an unbounded row states its outcome
      }
      out[name] = std::move(r);
    }
    return out;
  }();
  return readers;
}

const std::string& Token(const Reader& r, size_t level) {
  if (level == 0 || r.tokens.size() == 1) return r.tokens[0];
  return r.tokens[1 + (level - 1) % (r.tokens.size() - 1)];
}

size_t VarintSize(size_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// prefix, levels opening tokens and as many closing ones (or each level's length), suffix.
std::string Levels(const Reader& r, size_t levels) {
  std::string out = r.prefix;
  if (!r.length_prefixed) {
    for (size_t i = 0; i < levels; ++i) out += Token(r, i);
    for (size_t i = 0; i < levels; ++i) out += r.close;
    return out + r.suffix;
  }
  // Sizes from the innermost level out, then written from the outermost in.
  std::vector<size_t> held(levels + 1, 0);  // held[i]: the bytes inside level i
  for (size_t i = levels; i-- > 0;) {
    held[i] = i + 1 < levels ? Token(r, i + 1).size() + VarintSize(held[i + 1]) + held[i + 1] : 0;
  }
  for (size_t i = 0; i < levels; ++i) {
    out += Token(r, i);
    for (size_t v = held[i]; ; v >>= 7) {
      out += static_cast<char>(v < 0x80 ? v : (v & 0x7f) | 0x80);
      if (v < 0x80) break;
    }
  }
  return out + r.suffix;
}

// How many levels fit in size bytes.
size_t LevelsWithin(const Reader& r, size_t size) {
  const size_t fixed = r.prefix.size() + r.suffix.size();
  if (size <= fixed) return 0;
  if (!r.length_prefixed) return (size - fixed) / (r.tokens[0].size() + r.close.size());
  // A level takes its token and at most a 4-byte length below 2^28.
  size_t widest = 0;
  for (const std::string& t : r.tokens) widest = std::max(widest, t.size());
  return (size - fixed) / (widest + 4);
}

std::string Nesting(const Reader& r, size_t size) { return Levels(r, LevelsWithin(r, size)); }

TEST(FuzzReaders, EveryTargetHasARowAndEveryRowATarget) {
  std::set<std::string> targets, rows;
  for (const FuzzEntry& e : FuzzEntries()) targets.insert(e.name);
  for (const auto& [name, reader] : Readers()) {
    rows.insert(name);
    EXPECT_GT(reader.max_len, 0u) << name;
    EXPECT_FALSE(reader.tokens.empty() || reader.tokens[0].empty()) << name;
    // A row without a bound says why it has none.
    EXPECT_EQ(reader.nests == Nests::kBounded, reader.reason.empty())
        << name << ": a row gives a depth, or a reason for none, not both";
    EXPECT_EQ(reader.nests == Nests::kBounded, reader.expect.empty())
        << name << ": a row without a depth states \"parsed\" or \"refused\" before its reason";
    if (reader.nests == Nests::kBounded) {
      EXPECT_GT(reader.depth, 0u) << name;
      EXPECT_LE(Levels(reader, reader.depth + 1).size(), reader.max_len)
          << name << ": one level past the bound must fit the size limit";
    }
  }
  EXPECT_EQ(targets, rows) << "fuzz/readers.txt must have one row per fuzz target";
}

// scripts/fuzz seeds the campaign with fuzz/nesting.py's inputs: they are the bytes fed here.
TEST(FuzzReaders, TheSeedMakerBuildsTheSameInputs) {
  struct Made {
    std::string name, request, expected;
  };
  std::vector<Made> all;
  for (const auto& [name, r] : Readers()) {
    const size_t size = std::min<size_t>(r.max_len, 64u << 10);
    all.push_back({name, name + " within " + std::to_string(size), Nesting(r, size)});
    if (r.nests == Nests::kBounded) {
      all.push_back({name, name + " levels " + std::to_string(r.depth + 1), Levels(r, r.depth + 1)});
    }
  }
  const std::string requests = ::testing::TempDir() + "nesting_requests.txt";
  {
    std::ofstream out(requests);
    for (const Made& m : all) out << m.request << "\n";
  }
  const std::string command =
      "python3 " + std::string(OMBREL_SOURCE_DIR) + "/fuzz/nesting.py --batch < " + requests;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string answers;
  char buf[65536];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) answers.append(buf, got);
  ASSERT_EQ(::pclose(pipe), 0) << command;
  size_t at = 0;
  for (const Made& m : all) {
    const size_t eol = answers.find('\n', at);
    ASSERT_NE(eol, std::string::npos) << "no answer for " << m.request;
    const size_t n = std::stoul(answers.substr(at, eol - at));
    EXPECT_TRUE(answers.compare(eol + 1, n, m.expected) == 0 && n == m.expected.size()) << m.request;
    at = eol + 1 + n;
  }
  std::remove(requests.c_str());
}

// How a run of one input ended.
struct Outcome {
  bool ended = false;  // exited, neither killed nor hung
  bool refused_for_nesting = false;
  long peak_kib = 0;
  std::string how;   // for a run that did not end
  std::string read;  // what the target noted of its reader's answer (fuzz::NotedRead)
};

// The error words a noted read may carry are cut here: they are checked by words they hold.
constexpr size_t kNotedReadBytes = 4096;

Outcome RunChild(const FuzzEntry& entry, const std::string& input) {
  int noted[2];
  if (::pipe2(noted, O_CLOEXEC) != 0) return {false, false, 0, "pipe failed", ""};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(noted[0]);
    ::close(noted[1]);
    return {false, false, 0, "fork failed", ""};
  }
  if (pid == 0) {
    ::close(noted[0]);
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
    const std::string read = NotedRead().substr(0, kNotedReadBytes);
    (void)!::write(noted[1], read.data(), read.size());
    RemoveWhatThisProcessMade();  // _Exit skips the exit handler that would remove them
    std::_Exit(refused ? kRefusedForNesting : 0);
  }
  ::close(noted[1]);
  std::string read;
  char buf[1024];
  for (ssize_t got; (got = ::read(noted[0], buf, sizeof buf)) != 0;) {
    if (got > 0) read.append(buf, static_cast<size_t>(got));
    else if (errno != EINTR) break;
  }
  ::close(noted[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return {false, false, 0, "wait failed", read};
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return {false, false, usage.ru_maxrss,
            "killed by signal " + std::to_string(sig) + (sig == SIGALRM ? " (hung)" : ""), read};
  }
  const int code = WEXITSTATUS(status);
  if (code != 0 && code != kRefusedForNesting) {
    return {false, false, usage.ru_maxrss, "exit status " + std::to_string(code), read};
  }
  return {true, code == kRefusedForNesting, usage.ru_maxrss, "", read};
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
  const bool bounded = r.nests == Nests::kBounded;
  cases.push_back({"1 MiB of nesting", Nesting(r, kNestingBytes), bounded && r.max_len >= kNestingBytes,
                   r.max_len >= kNestingBytes});
  if (r.max_len < kNestingBytes) {
    cases.push_back({"its size limit of nesting", Nesting(r, r.max_len), bounded, true});
  }
  if (bounded) {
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
    // A reader without a bound answers the nesting within its size limit as its row states
    // (the larger input may be refused for its size first).
    if (!bounded && c.stated) {
      const bool as_stated = r.expect == "parsed" ? o.read == "parsed"
                                                  : o.read.starts_with("refused: ") &&
                                                        o.read.find(r.expect.substr(9), 9) != std::string::npos;
      EXPECT_TRUE(as_stated) << entry.name << " on " << c.what << ": its row states \"" << r.expect
                             << "\", the reader's answer was \""
                             << (o.read.empty() ? "(none noted)" : o.read.substr(0, 200)) << "\"";
    }
  }
}

// Not a check: measures the bound a row's syntax meets, for writing its row. Run with
//   OMBREL_DEPTH_PROBE=target[,target...] fuzz_entry_tests --gtest_also_run_disabled_tests
//     --gtest_filter='*MeasureDepth*'
// (OMBREL_DEPTH_PROBE=all: every row without a depth). Prints the first number of levels the
// reader refuses for their nesting, or that none within the size limit is.
TEST(FuzzReaders, DISABLED_MeasureDepth) {
  const char* env = std::getenv("OMBREL_DEPTH_PROBE");
  if (env == nullptr) GTEST_SKIP() << "OMBREL_DEPTH_PROBE is not set";
  std::set<std::string> wanted;
  std::istringstream list(env);
  for (std::string name; std::getline(list, name, ',');) wanted.insert(name);
  for (const FuzzEntry& entry : FuzzEntries()) {
    auto row = Readers().find(entry.name);
    if (row == Readers().end()) continue;
    const Reader& r = row->second;
    if (!wanted.contains(entry.name) && !(wanted.contains("all") && r.nests != Nests::kBounded)) continue;
    const size_t most = LevelsWithin(r, std::min(r.max_len, kNestingBytes));
    auto refused = [&](size_t n) { return RunChild(entry, Levels(r, n)).refused_for_nesting; };
    // Doubling first: a reader may refuse the largest input for its size before its nesting.
    size_t hi = 1;
    while (hi < most && !refused(hi)) hi = std::min(hi * 2, most);
    if (most == 0 || !refused(hi)) {
      std::printf("%s: not refused for nesting up to %zu levels\n", entry.name, most);
      continue;
    }
    size_t lo = hi / 2;  // lo is not refused, hi is
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      (refused(mid) ? hi : lo) = mid;
    }
    std::printf("%s: refused from %zu levels (bound %zu)\n", entry.name, hi, lo);
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, DeepNesting, ::testing::ValuesIn(FuzzEntries()),
                         [](const ::testing::TestParamInfo<FuzzEntry>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ombrel::fuzz
