// Where the local model files lie and which are missing. Models live below two roots, the
// program's model root (shipped beside the executable) and the user model root (in the user's
// configuration folder, where downloaded models are installed); every query looks below the
// program's root first and the user root second. The locator only looks: it never creates a
// model, deletes or repairs one, and keeps no cache, so a model installed while the program
// runs is seen by the next query. Immutable and safe from any thread.
//
// Below either root: "vad/silero_vad.onnx"; "stt/<processor model folder>/<required files>";
// "tts/<voice storage ID or ID>/..."; "kws/<any folder, first by name>/" with the keyword
// model files and "en.phone".
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "engine/models/model_status.h"
#include "engine/models/voice_config.h"

namespace ombrel::models {

inline constexpr char kVADModelFile[] = "silero_vad.onnx";
inline constexpr char kDefaultVoiceID[] = "piper-amy-medium";
// The keyword model's files, in checking order.
inline constexpr const char* kKWSModelFiles[] = {
    "encoder-epoch-13-avg-2-chunk-16-left-64.onnx", "decoder-epoch-13-avg-2-chunk-16-left-64.onnx",
    "joiner-epoch-13-avg-2-chunk-16-left-64.onnx", "tokens.txt"};
inline constexpr char kKWSPhoneDictionary[] = "en.phone";

// Judges one recognition-model file by its full path; an error makes the file count as missing.
using FileValidator = std::function<base::Error(const std::filesystem::path& file)>;

class ModelManager {
 public:
  // voices may be empty: then no voice is found. A relative or empty bundled_dir means the
  // program has no root of its own: only the user root is searched.
  ModelManager(std::filesystem::path bundled_dir, std::filesystem::path user_dir,
               VoiceLookup voices = {});

  const std::filesystem::path& BundledDir() const { return bundled_dir_; }
  const std::filesystem::path& UserDir() const { return user_dir_; }

  // Creates "vad", "stt", "tts" and "kws" below the user root (never below the program's).
  base::Error EnsureDirectories() const;

  // vad/silero_vad.onnx below the program's root if anything is there, else below the user
  // root (untested).
  std::filesystem::path GetVADModelPath() const;
  // The first keyword model folder found below either root, else "kws" below the program's.
  std::filesystem::path GetKWSModelDir() const;
  // The voice's folder below the program's root if it exists there, else below the user root.
  std::filesystem::path GetTTSVoiceDir(std::string_view voice_id) const;

  STTProcessorStatus CheckSTTProcessorWithValidator(std::string_view processor_id,
                                                    const FileValidator& validator = {}) const;
  // One status per supported processor, in the catalogue's order.
  std::vector<STTProcessorStatus> ListSTTProcessorsWithValidator(
      const FileValidator& validator = {}) const;

  // The missing files of one voice (empty when installed).
  std::vector<std::string> CheckVoiceModel(std::string_view voice_id) const;
  VoiceModelStatus CheckVoiceModelStatus(const VoiceConfig& voice) const;

  // The missing files of the default model set (voice activity, "processor-c", the voice,
  // the keyword model); empty when the models are ready.
  std::vector<std::string> CheckModels(std::string_view voice_id) const;

 private:
  struct Candidate {
    std::filesystem::path dir;
    const char* source;
  };
  std::vector<Candidate> Candidates(const std::filesystem::path& relative) const;
  // The program's root, or the user root when the program has none.
  std::filesystem::path HomeDir() const;
  std::optional<VoiceConfig> FindVoice(std::string_view id) const;
  base::Result<std::filesystem::path> findModelSubdir(std::string_view kind) const;
  std::vector<std::string> MissingVoiceFiles(const VoiceConfig& voice, std::string_view id) const;

  std::filesystem::path bundled_dir_;
  std::filesystem::path user_dir_;
  VoiceLookup voices_;
};

// The locator for the running program: the program's root is "models" beside the executable
// (symbolic links resolved), the user root is "models" in the configuration folder. Fails with
// "get executable path: %w" or "get user config dir: %w".
base::Result<ModelManager> NewModelManager(VoiceLookup voices);

// The program's model root for an executable path: "models" beside it (symbolic links
// resolved), whatever else the prefix holds; empty (no program root) when the path does not
// resolve. Never a folder found through the working folder: a voice folder's "piper" is
// run, so the root must be the program's own.
std::filesystem::path BundledModelRoot(const std::filesystem::path& executable);

}  // namespace ombrel::models
