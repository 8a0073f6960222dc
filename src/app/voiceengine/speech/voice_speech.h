// Whether a voice can speak, and as what: the one answer the readiness report, the engine
// start, voice changes, previews, the voice list and the developer tool's status give, so that
// none of them promises a voice another refuses.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "base/errors/error.h"

namespace ombrel::tts {
struct Voice;
}

namespace ombrel::app {

// Why a voice whose files are all there speaks with the system voice instead of its own.
enum class systemVoiceCause {
  kNone,
  kPiperProgramMissing,  // a damaged installation: the program Piper voices speak through is gone
  kModelDoesNotLoad,     // the files pass their checks, but the speech runtime refuses the model
  kPiperProgramHangs,    // the Piper program did not answer one word within the probe's time
};

struct voiceSpeech {
  bool missing = false;  // its model file is not there; with err and not missing: damaged files
  base::Error err;       // its files keep it from speaking at all
  systemVoiceCause cause = systemVoiceCause::kNone;
  base::Error loadError;  // kModelDoesNotLoad: the runtime's own words, for the log

  bool speaks() const { return !err; }
  bool asItself() const { return !err && cause == systemVoiceCause::kNone; }
};

// The player's words for why the system voice speaks in place of `voices` voices ("this voice"
// or "these voices"), after a colon: "the Piper voice program is missing ...".
std::string systemVoiceReason(systemVoiceCause cause, size_t voices);

// Whether the speech runtime loads the on-device voice in dir: the model is built and let go.
// An answer is kept while the voice's files keep their sizes and times, so a readiness report
// or a voice list asked again does not load the model again.
base::Error probeVoiceLoads(const tts::Voice& voice, const std::filesystem::path& dir);

// Whether the Piper program at exe can run: a regular file this process may execute.
bool piperProgramRuns(const std::filesystem::path& exe);

// Whether the Piper program at exe speaks the Piper voice in dir: a word is synthesised through
// the engine the voice speaks with, which refuses what it refuses (a linked model) and reads
// what the program writes. Kept as probeVoiceLoads keeps its answers, the program's own file
// counted among the voice's. A program that does not answer within kPiperProbeTimeout is ended,
// and the answer is DeadlineExceeded (wrapped).
inline constexpr std::chrono::seconds kPiperProbeTimeout{5};
base::Error probePiperVoiceSpeaks(const std::filesystem::path& exe, const tts::Voice& voice,
                                  const std::filesystem::path& dir);

}  // namespace ombrel::app
