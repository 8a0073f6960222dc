// This program's own sincos, which every library in the process calls in place of the C
// library's. The speech runtime's feature extractor builds a new FFT for each 10 ms frame of
// audio and so computes the same twiddle factors again each time: about 250 sincos calls a
// frame over 320 distinct angles, nearly half of a command's feature time. Here each thread
// keeps the answers for the angles it has seen, so a repeated angle is a table lookup.
//
// Every answer is the C library's own for that exact argument (the key is the argument's bit
// pattern), so results are unchanged bit for bit. Only finite non-zero arguments are kept:
// the C library sets errno for an infinite one. A hit does not raise the floating-point
// status flags (inexact, underflow) that the C library's computation may raise; nothing in
// this program reads them.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using SincosFn = void (*)(double, double*, double*);

constexpr unsigned kSlots = 1024;  // a power of two, about three times the runtime's angles
constexpr unsigned kProbes = 8;

struct Slot {
  uint64_t key = 0;  // the argument's bits; 0 (+0.0) marks an empty slot and is never kept
  double sin = 0, cos = 0;
};

struct Table {
  Slot slots[kSlots];
};

SincosFn libcSincos() {
  static const SincosFn fn = [] {
    auto f = reinterpret_cast<SincosFn>(dlsym(RTLD_NEXT, "sincos"));
    if (!f) {
      std::fputs("sincos: the C library's sincos was not found\n", stderr);
      std::abort();
    }
    return f;
  }();
  return fn;
}

thread_local Table* tableOfThread = nullptr;
thread_local bool threadEnding = false;  // the table is gone: later calls go straight through

struct TableOwner {
  ~TableOwner() {
    delete tableOfThread;
    tableOfThread = nullptr;
    threadEnding = true;
  }
};

Table* threadTable() {
  if (tableOfThread || threadEnding) return tableOfThread;
  static thread_local TableOwner owner;  // frees the table when the thread ends
  (void)owner;
  tableOfThread = new (std::nothrow) Table();
  return tableOfThread;
}

uint64_t mix(uint64_t z) {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ull;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

extern "C" void sincos(double x, double* sinx, double* cosx) noexcept {
  const SincosFn real = libcSincos();
  uint64_t key;
  std::memcpy(&key, &x, sizeof key);
  Table* t = key != 0 && std::isfinite(x) ? threadTable() : nullptr;
  if (!t) {
    real(x, sinx, cosx);
    return;
  }
  const unsigned home = static_cast<unsigned>(mix(key));
  for (unsigned p = 0; p < kProbes; ++p) {
    Slot& s = t->slots[(home + p) & (kSlots - 1)];
    if (s.key == key) {
      *sinx = s.sin;
      *cosx = s.cos;
      return;
    }
    if (s.key == 0) {
      real(x, &s.sin, &s.cos);
      s.key = key;
      *sinx = s.sin;
      *cosx = s.cos;
      return;
    }
  }
  real(x, sinx, cosx);  // a full neighbourhood: this angle is not kept
}
