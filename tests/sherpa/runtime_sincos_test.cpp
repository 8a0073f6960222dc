// The program's own sincos must be the one the speech runtime's calls reach, and must answer
// exactly as the C library does, whether an angle is new, kept or pushed out of its table.
#include <dlfcn.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using SincosFn = void (*)(double, double*, double*);

SincosFn LibcSincos() { return reinterpret_cast<SincosFn>(dlsym(RTLD_NEXT, "sincos")); }

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Each angle through this program's sincos against the C library's, bit for bit.
void ExpectSameAsLibc(const std::vector<double>& angles) {
  const SincosFn libc = LibcSincos();
  ASSERT_NE(libc, nullptr);
  for (double x : angles) {
    double s = 0, c = 0, ls = 0, lc = 0;
    sincos(x, &s, &c);
    libc(x, &ls, &lc);
    ASSERT_EQ(Bits(s), Bits(ls)) << "sin of " << x;
    ASSERT_EQ(Bits(c), Bits(lc)) << "cos of " << x;
  }
}

// The angles a 512-point real FFT's set-up computes, as the runtime does once per frame.
std::vector<double> TwiddleAngles() {
  std::vector<double> out;
  for (int i = 0; i < 256; ++i) out.push_back(-2 * M_PI * i / 256);
  for (int i = 0; i < 128; ++i) out.push_back(-M_PI * (static_cast<double>(i + 1) / 256 + 0.5));
  return out;
}

TEST(RuntimeSincosTest, TheRuntimesCallsReachThisProgramsSincos) {
  // The runtime's references resolve in the global scope, where the program comes first.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "sincos"), reinterpret_cast<void*>(&sincos));
  EXPECT_NE(LibcSincos(), reinterpret_cast<SincosFn>(&sincos));
}

TEST(RuntimeSincosTest, RepeatedAnglesAnswerAsTheCLibraryDoes) {
  // Each angle beside its neighbouring doubles: an answer kept for one is never another's.
  std::vector<double> angles;
  for (double x : TwiddleAngles()) {
    angles.insert(angles.end(), {x, std::nextafter(x, 10.0), std::nextafter(x, -10.0)});
  }
  for (int frame = 0; frame < 3; ++frame) ExpectSameAsLibc(angles);  // new, then kept
}

TEST(RuntimeSincosTest, SpecialAndExtremeArgumentsAnswerAsTheCLibraryDoes) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> angles = {
      0.0, -0.0, 1e-310, -1e-310, std::numeric_limits<double>::min(), 1e-20,
      M_PI, -M_PI, M_PI / 2, 1e6, 1e22, 1e300, -1e300, std::numeric_limits<double>::max(),
      inf, -inf, std::numeric_limits<double>::quiet_NaN()};
  for (int round = 0; round < 2; ++round) {
    for (double x : angles) {
      double s = 0, c = 0;
      sincos(x, &s, &c);  // NaN answers are compared by their bits below
    }
    ExpectSameAsLibc(angles);
  }
}

TEST(RuntimeSincosTest, AnInfiniteArgumentStillSetsErrnoEachTime) {
  for (int round = 0; round < 2; ++round) {
    errno = 0;
    double s = 0, c = 0;
    sincos(std::numeric_limits<double>::infinity(), &s, &c);
    EXPECT_EQ(errno, EDOM);
    EXPECT_TRUE(std::isnan(s) && std::isnan(c));
  }
}

TEST(RuntimeSincosTest, MoreAnglesThanTheTableHoldsStillAnswerExactly) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-10, 10);
  std::vector<double> many;
  for (int i = 0; i < 20000; ++i) many.push_back(d(rng));
  ExpectSameAsLibc(many);
  ExpectSameAsLibc(many);
  ExpectSameAsLibc(TwiddleAngles());
}

TEST(RuntimeSincosTest, ThreadsKeepTablesOfTheirOwn) {
  const std::vector<double> twiddles = TwiddleAngles();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      const SincosFn libc = LibcSincos();
      for (int frame = 0; frame < 200; ++frame) {
        for (double x : twiddles) {
          const double y = x + static_cast<double>(t) * 1e-3;  // each thread its own angles
          double s, c, ls, lc;
          sincos(y, &s, &c);
          libc(y, &ls, &lc);
          if (Bits(s) != Bits(ls) || Bits(c) != Bits(lc)) ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
