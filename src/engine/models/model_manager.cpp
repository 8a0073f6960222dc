#include "engine/models/model_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "engine/stt/processor_catalogue.h"
#include "platform/errno_error.h"
#include "platform/folders/executable_path.h"
#include "platform/folders/folders.h"

namespace ombrel::models {
namespace fs = std::filesystem;

namespace {

constexpr const char* kKinds[] = {"vad", "stt", "tts", "kws"};

bool IsFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Voice, keyword and voice-activity files: present when their status can be read at all.
bool Present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Recognition-model files must also be non-empty files: a download cut short or a folder in
// the file's place does not count.
bool PresentModelFile(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
  auto size = fs::file_size(p, ec);
  return !ec && size > 0;
}

std::string Entry(std::string_view kind, std::string_view dir, std::string_view file) {
  return (fs::path(kind) / dir / file).string();
}

// The first sub-folder of dir in byte order of names.
base::Result<fs::path> findFirstSubdir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::Fail(platform::ErrnoError(dir.string(), ec.value()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) names.push_back(it->path().filename().string());
  }
  if (ec) return base::Fail(platform::ErrnoError(dir.string(), ec.value()));
  if (names.empty()) return base::Failf("no subdirectory found in {}", dir.string());
  return dir / *std::min_element(names.begin(), names.end());
}

// mkdir -p with 0755 for every folder it makes.
base::Error MakeDirs(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
      return platform::ErrnoError("mkdir " + at.string(), errno);
    }
  }
  if (!IsFolder(dir)) return platform::ErrnoError("mkdir " + dir.string(), ENOTDIR);
  return {};
}

}  // namespace

ModelManager::ModelManager(fs::path bundled_dir, fs::path user_dir, VoiceLookup voices)
    : bundled_dir_(std::move(bundled_dir)),
      user_dir_(std::move(user_dir)),
      voices_(std::move(voices)) {
  // A relative program root would be looked up below the working folder, and a voice folder's
  // "piper" found there would be run: no program root at all is the safe reading.
  if (bundled_dir_.is_relative()) bundled_dir_.clear();
}

std::vector<ModelManager::Candidate> ModelManager::Candidates(const fs::path& relative) const {
  if (bundled_dir_.empty()) return {{user_dir_ / relative, kSourceUser}};
  return {{bundled_dir_ / relative, kSourceBundled}, {user_dir_ / relative, kSourceUser}};
}

fs::path ModelManager::HomeDir() const {
  return bundled_dir_.empty() ? user_dir_ : bundled_dir_;
}

std::optional<VoiceConfig> ModelManager::FindVoice(std::string_view id) const {
  if (!voices_) return std::nullopt;
  return voices_(id);
}

base::Error ModelManager::EnsureDirectories() const {
  for (const char* kind : kKinds) {
    if (base::Error err = MakeDirs(user_dir_ / kind)) {
      return base::Wrapf(std::move(err), "create {} dir", kind);
    }
  }
  return {};
}

fs::path ModelManager::GetVADModelPath() const {
  fs::path bundled = bundled_dir_ / "vad" / kVADModelFile;
  if (!bundled_dir_.empty() && Present(bundled)) return bundled;
  return user_dir_ / "vad" / kVADModelFile;
}

base::Result<fs::path> ModelManager::findModelSubdir(std::string_view kind) const {
  for (const Candidate& c : Candidates(kind)) {
    if (auto sub = findFirstSubdir(c.dir)) return *sub;
  }
  return base::Failf("no model subdirectory found for {}", kind);
}

fs::path ModelManager::GetKWSModelDir() const {
  if (auto dir = findModelSubdir("kws")) return *dir;
  return HomeDir() / "kws";
}

fs::path ModelManager::GetTTSVoiceDir(std::string_view voice_id) const {
  std::string name(voice_id);
  if (auto voice = FindVoice(voice_id); voice && !voice->StorageID.empty()) {
    name = voice->StorageID;
  }
  fs::path bundled = bundled_dir_ / "tts" / name;
  if (!bundled_dir_.empty() && IsFolder(bundled)) return bundled;
  return user_dir_ / "tts" / name;
}

STTProcessorStatus ModelManager::CheckSTTProcessorWithValidator(
    std::string_view processor_id, const FileValidator& validator) const {
  const stt::ProcessorConfig config = stt::mustProcessorConfig(processor_id);
  std::optional<STTProcessorStatus> first_incomplete;
  for (const Candidate& c : Candidates(fs::path("stt") / config.ModelDirName)) {
    if (!IsFolder(c.dir)) continue;
    STTProcessorStatus s{config.ID, c.dir.string(), c.source, false, {}};
    for (const std::string& file : config.RequiredFiles) {
      const fs::path full = c.dir / file;
      if (!PresentModelFile(full) || (validator && validator(full))) {
        s.Missing.push_back(Entry("stt", config.ModelDirName, file));
      }
    }
    if (s.Missing.empty()) {
      s.Installed = true;
      return s;
    }
    if (!first_incomplete) first_incomplete = std::move(s);
  }
  if (first_incomplete) return *first_incomplete;
  STTProcessorStatus s{config.ID, (HomeDir() / "stt" / config.ModelDirName).string(), "",
                       false, {}};
  for (const std::string& file : config.RequiredFiles) {
    s.Missing.push_back(Entry("stt", config.ModelDirName, file));
  }
  return s;
}

std::vector<STTProcessorStatus> ModelManager::ListSTTProcessorsWithValidator(
    const FileValidator& validator) const {
  std::vector<STTProcessorStatus> out;
  for (const stt::ProcessorConfig& p : stt::SupportedProcessors()) {
    out.push_back(CheckSTTProcessorWithValidator(p.ID, validator));
  }
  return out;
}

VoiceModelStatus ModelManager::CheckVoiceModelStatus(const VoiceConfig& voice) const {
  if (NeedsNoModelFiles(voice)) return {voice.ID, "", kSourceExternal, true, {}};
  std::vector<std::string> required;
  for (const std::string* f : {&voice.ModelFile, &voice.ModelConfigFile, &voice.TokensFile,
                               &voice.VoicesFile, &voice.LexiconFile, &voice.DataDir,
                               &voice.VocoderFile}) {
    if (!f->empty()) required.push_back(*f);
  }
  const std::string folder = voice.StorageID.empty() ? voice.ID : voice.StorageID;
  std::optional<VoiceModelStatus> first_incomplete;
  for (const Candidate& c : Candidates(fs::path("tts") / folder)) {
    if (!IsFolder(c.dir)) continue;
    VoiceModelStatus s{voice.ID, c.dir.string(), c.source, false, {}};
    for (const std::string& file : required) {
      if (!Present(c.dir / file)) s.Missing.push_back(Entry("tts", voice.ID, file));
    }
    if (s.Missing.empty()) {
      s.Installed = true;
      return s;
    }
    if (!first_incomplete) first_incomplete = std::move(s);
  }
  if (first_incomplete) return *first_incomplete;
  VoiceModelStatus s{voice.ID, (HomeDir() / "tts" / folder).string(), "", false, {}};
  for (const std::string& file : required) s.Missing.push_back(Entry("tts", voice.ID, file));
  return s;
}

std::vector<std::string> ModelManager::MissingVoiceFiles(const VoiceConfig& voice,
                                                         std::string_view id) const {
  if (NeedsNoModelFiles(voice)) return {};
  const fs::path dir = GetTTSVoiceDir(id);
  std::vector<std::string> missing;
  for (const std::string* f : {&voice.ModelFile, &voice.ModelConfigFile, &voice.TokensFile}) {
    if (!f->empty() && !Present(dir / *f)) missing.push_back(Entry("tts", id, *f));
  }
  return missing;
}

std::vector<std::string> ModelManager::CheckVoiceModel(std::string_view voice_id) const {
  auto voice = FindVoice(voice_id);
  if (!voice) return {"voice-not-found/" + std::string(voice_id)};
  return MissingVoiceFiles(*voice, voice_id);
}

std::vector<std::string> ModelManager::CheckModels(std::string_view voice_id) const {
  std::vector<std::string> missing;
  if (!Present(GetVADModelPath())) {
    missing.push_back(std::string("vad/") + kVADModelFile);
  }

  STTProcessorStatus stt = CheckSTTProcessorWithValidator(stt::kProcessorC);
  if (!stt.Installed) missing.insert(missing.end(), stt.Missing.begin(), stt.Missing.end());

  const std::string id = voice_id.empty() ? kDefaultVoiceID : std::string(voice_id);
  if (auto voice = FindVoice(id)) {
    auto files = MissingVoiceFiles(*voice, id);
    missing.insert(missing.end(), files.begin(), files.end());
  } else {
    missing.push_back("tts/voice-not-found/" + id);
  }

  if (auto kws = findModelSubdir("kws")) {
    for (const char* file : kKWSModelFiles) {
      if (!Present(*kws / file)) missing.push_back(std::string("kws/*/") + file);
    }
  } else {
    missing.push_back(std::string("kws/<model-dir>/") + kKWSModelFiles[0]);
  }
  return missing;
}

fs::path BundledModelRoot(const fs::path& executable) {
  std::error_code ec;
  fs::path resolved = fs::canonical(executable, ec);
  // An executable path that does not resolve (deleted, run from memory) gives no program root.
  if (ec || resolved.is_relative()) return {};
  // Installed, that is the program's own folder, which an update replaces whole: the models
  // come and go with the program that ships them, never from another release's folder.
  return resolved.parent_path() / "models";
}

base::Result<ModelManager> NewModelManager(VoiceLookup voices) {
  auto exe = platform::ExecutablePath();
  if (!exe) return base::Fail(base::Wrap(exe.error(), "get executable path"));
  fs::path bundled = BundledModelRoot(*exe);

  // Without a usable XDG_CONFIG_HOME or HOME the configuration folder would be relative.
  fs::path config = platform::ConfigDir();
  if (config.is_relative()) {
    return base::Fail(base::Wrap(
        base::Error::New("neither $XDG_CONFIG_HOME nor $HOME names a folder"),
        "get user config dir"));
  }
  return ModelManager(std::move(bundled), config / "models", std::move(voices));
}

}  // namespace ombrel::models
