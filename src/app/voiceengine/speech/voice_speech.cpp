#include "app/voiceengine/speech/voice_speech.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "engine/tts/sherpa_engine.h"
#include "engine/tts/voice.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

// The voice's files as they stand: a changed or replaced file is another key.
std::string filesStamp(const tts::Voice& voice, const fs::path& dir) {
  std::string stamp = dir.string();
  for (const std::string* name : {&voice.ModelFile, &voice.TokensFile, &voice.VoicesFile, &voice.DataDir,
                                  &voice.LexiconFile, &voice.VocoderFile}) {
    if (name->empty()) continue;
    std::error_code ec;
    const fs::path file = dir / *name;
    const auto size = fs::is_regular_file(file, ec) ? fs::file_size(file, ec) : 0;
    const auto time = fs::last_write_time(file, ec).time_since_epoch().count();
    stamp += fmt::format("|{}:{}:{}", *name, size, time);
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

}  // namespace ombrel::app
