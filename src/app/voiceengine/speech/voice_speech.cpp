#include "app/voiceengine/speech/voice_speech.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "base/concurrency/context.h"
#include "engine/tts/engines/piper_engine.h"
#include "engine/tts/engines/sherpa_engine.h"
#include "engine/tts/voices/voice.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

// One file as it stands, the link itself and what it names: a file rewritten or replaced is
// another stamp even when its size and modification time were put back (a copy that keeps
// times), since its change time and often its inode move with it.
std::string fileStamp(const fs::path& file) {
  struct stat link{}, target{};
  const bool linked = ::lstat(file.c_str(), &link) == 0;
  const bool found = ::stat(file.c_str(), &target) == 0;
  auto part = [](bool ok, const struct stat& st) {
    if (!ok) return std::string("-");
    return fmt::format("{}:{}:{}:{}.{}:{}.{}", st.st_mode, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  };
  return part(linked, link) + ">" + part(found, target);
}

// The voice's files as they stand: a changed or replaced file is another key.
std::string filesStamp(const tts::Voice& voice, const fs::path& dir) {
  std::string stamp = dir.string();
  for (const std::string* name : {&voice.ModelFile, &voice.ModelConfigFile, &voice.TokensFile, &voice.VoicesFile,
                                  &voice.DataDir, &voice.LexiconFile, &voice.VocoderFile}) {
    if (name->empty()) continue;
    stamp += fmt::format("|{}:{}", *name, fileStamp(dir / *name));
  }
  return stamp;
}

}  // namespace

std::string systemVoiceReason(systemVoiceCause cause, size_t voices) {
  const char* which = voices == 1 ? "this voice" : "these voices";
  switch (cause) {
    case systemVoiceCause::kPiperProgramMissing:
      return fmt::format("the Piper voice program is missing from this installation. Reinstall Ombrel to hear {}.",
                         which);
    case systemVoiceCause::kModelDoesNotLoad:
      return fmt::format("the voice model does not load (a damaged download). Repair it on the Models page to "
                         "hear {}.",
                         which);
    case systemVoiceCause::kPiperProgramHangs:
      return fmt::format("the Piper voice program did not answer within {} seconds. Restart Ombrel to try {} "
                         "again.",
                         kPiperProbeTimeout.count(), which);
    case systemVoiceCause::kNone:
      break;
  }
  return "";
}

base::Error probeVoiceLoads(const tts::Voice& voice, const fs::path& dir) {
  static std::mutex mu;
  static std::map<std::string, base::Error> known;
  const std::string stamp = filesStamp(voice, dir);
  std::lock_guard lk(mu);  // one load at a time: a model can be hundreds of megabytes
  if (auto it = known.find(stamp); it != known.end()) return it->second;
  tts::SherpaTTS probe(nullptr, dir, tts::VoiceConfig(voice));
  base::Error err = probe.Start();
  static_cast<void>(probe.Stop());
  if (known.size() >= 64) known.clear();
  known.emplace(stamp, err);
  return err;
}

bool piperProgramRuns(const fs::path& exe) {
  std::error_code ec;
  return !exe.empty() && fs::is_regular_file(exe, ec) && ::access(exe.c_str(), X_OK) == 0;
}

base::Error probePiperVoiceSpeaks(const fs::path& exe, const tts::Voice& voice, const fs::path& dir) {
  static std::mutex mu;
  static std::map<std::string, base::Error> known;
  // A program that hung is not asked again for the next voice: the voice list asks about every
  // installed voice, and would wait the probe's time once for each of them.
  static std::map<std::string, base::Error> hung;
  const std::string program = exe.string() + ":" + fileStamp(exe);
  const std::string stamp = filesStamp(voice, dir) + "|program:" + program +
                            fmt::format("|speaker:{}:{}", voice.SpeakerID, voice.SampleRate);
  std::lock_guard lk(mu);
  if (auto it = known.find(stamp); it != known.end()) return it->second;
  if (auto it = hung.find(program); it != hung.end()) return it->second;
  tts::PiperCLI probe(nullptr, exe, dir / voice.ModelFile, voice.SampleRate);
  // The probe's own deadline, not the utterance's: the start and the readiness report wait on it.
  base::CancelableContext bounded = base::WithTimeout(base::Context::Background(), kPiperProbeTimeout);
  base::Error err = probe.SetSpeakerID(voice.SpeakerID);
  if (!err) err = probe.Start();
  if (!err) {
    auto audio = probe.SynthesizeContext(bounded.ctx, "Hello.", voice.ID);
    if (!audio) err = audio.error();
    if (base::Is(err, base::DeadlineExceeded())) {
      err = base::Wrapf(err, "the Piper program did not answer within {} s", kPiperProbeTimeout.count());
    }
  }
  bounded.cancel();
  static_cast<void>(probe.Stop());
  if (known.size() >= 64) known.clear();
  known.emplace(stamp, err);
  if (base::Is(err, base::DeadlineExceeded())) {
    if (hung.size() >= 64) hung.clear();
    hung.emplace(program, err);
  }
  return err;
}

}  // namespace ombrel::app
