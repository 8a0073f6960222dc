// The operating system's speech synthesiser: espeak-ng through its library, one process-wide
// synthesiser with its default voice, synthesising into memory as 22,050 Hz 16-bit mono PCM.
// espeak-ng keeps global state, so syntheses run one at a time across the process; a waiting
// caller is not interrupted by its context until its turn comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::platform {

inline constexpr uint32_t kSystemVoiceSampleRate = 22050;
// The most audio one synthesis gives (about 25 minutes); a longer text is refused rather than
// held whole in memory.
inline constexpr size_t kSystemVoiceOutputLimit = 67108864;  // 64 MiB

// Speaking rate from -10 (slowest) to 10 (fastest); 0 is normal.
inline constexpr int kSystemVoiceMinRate = -10;
inline constexpr int kSystemVoiceMaxRate = 10;

// Words per minute for a rate: 175 at 0, a third of that at -10 and three times at 10, within
// what espeak-ng can speak (80 to 450).
int SystemVoiceWordsPerMinute(int rate);

// What a synthesis reports while it runs (all optional). `pending` is called once, when the
// first samples arrive while more are still to come; `hold`, when given, is then called with
// the synthesis paused where it stands: an error it returns abandons the synthesis with that
// error (what was queued is dropped).
struct SystemVoiceObserver {
  std::function<void()> started;
  std::function<void()> pending;
  std::function<base::Error(const base::Context&)> hold;
  std::function<void()> finished;
};

// Initialises the synthesiser once per process: "initialize system voice: %w".
base::Error ProbeSystemVoice();

// The text (UTF-8) as PCM samples, little-endian. The context is tested between chunks of
// about 10 ms of audio: when it ends, the synthesis is abandoned with its error.
base::Result<std::vector<uint8_t>> SynthesizeSystemVoicePCM(const base::Context& ctx,
                                                            std::string_view text, int rate,
                                                            const SystemVoiceObserver* observer);

}  // namespace ombrel::platform
