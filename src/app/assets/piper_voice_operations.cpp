#include "app/assets/piper_voice_operations.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/tts/voices/imported_voices.h"
#include "engine/tts/import/piper_import.h"
#include "platform/shell/bridge_table.h"
#include "platform/shell/shell_context.h"

namespace ombrel::app {
namespace fs = std::filesystem;
namespace {

// The model and its settings file; either empty when the user cancelled.
base::Result<std::pair<std::string, std::string>> choosePiperFiles(platform::ShellContext& shell) {
  platform::FileDialogOptions model_dialog;
  model_dialog.title = "Choose Voice File";
  model_dialog.filters = {{"Voice files", "*.onnx"}};
  const std::string model = TRY_WRAP(shell.OpenFileDialog(model_dialog), "select Piper model");
  if (base::TrimUnicodeSpace(model).empty()) return std::pair<std::string, std::string>{};

  platform::FileDialogOptions config_dialog;
  config_dialog.title = "Choose Matching Settings File";
  config_dialog.filters = {{"Settings files", "*.json"}};
  config_dialog.default_directory = fs::path(model).parent_path().string();
  config_dialog.default_filename = fs::path(model).filename().string() + ".json";
  const std::string config = TRY_WRAP(shell.OpenFileDialog(config_dialog), "select Piper config");
  if (base::TrimUnicodeSpace(config).empty()) return std::pair<std::string, std::string>{model, ""};
  return std::pair<std::string, std::string>{model, config};
}

}  // namespace

base::Result<std::vector<tts::Voice>> PiperVoiceOperations::ImportPiperVoice() {
  base::Result<std::pair<std::string, std::string>> chosen;
  const bool started = deps_.shell && deps_.shell([&](platform::ShellContext& shell) {
    chosen = choosePiperFiles(shell);
  });
  if (!started) return std::unexpected(base::Error::New("voice service not started"));
  if (!chosen) return std::unexpected(chosen.error());
  const auto& [model, config] = *chosen;
  if (model.empty() || config.empty()) return std::vector<tts::Voice>{};
  return tts::InstallImportedPiperVoice(deps_.userModelsDir, model, config);
}

std::string PiperVoiceOperations::importedPiperVoiceReference(const std::string& id) {
  auto storage_of = [](std::string_view voice_id) -> std::string {
    auto v = tts::importedVoiceByID(base::TrimUnicodeSpace(voice_id));
    if (!v || !v->UserImported) return "";
    return v->StorageID;
  };
  const std::string storage = storage_of(id);
  if (storage.empty()) return "";
  auto same = [&](std::string_view other) { return !other.empty() && storage_of(other) == storage; };
  if (deps_.activeVoiceID && same(deps_.activeVoiceID())) return "the active runtime voice";
  if (deps_.settingsVoiceID) {
    if (auto v = deps_.settingsVoiceID(); v && same(*v)) return "selected in global settings";
  }
  if (deps_.profileVoices) {
    for (const auto& [name, voice] : deps_.profileVoices()) {
      if (same(voice)) return "selected by profile " + base::Quote(name);
    }
  }
  return "";
}

base::Error PiperVoiceOperations::RemoveImportedPiperVoice(const std::string& id) {
  const std::string voice(base::TrimUnicodeSpace(id));
  if (!tts::IsImportedPiperVoice(voice)) return base::Error::New("voice is not a user-imported Piper voice");
  if (std::string reason = importedPiperVoiceReference(voice); !reason.empty()) {
    return base::Error::New("cannot remove imported voice while it is " + reason);
  }
  return tts::DeleteImportedPiperVoice(deps_.userModelsDir, voice);
}

std::vector<tts::Voice> loadCustomPiperVoices(const fs::path& user_models_dir) {
  tts::ImportedVoicesLoad load = tts::LoadImportedPiperVoices(user_models_dir);
  if (load.rejected) base::Logf("Some imported Piper voices could not be loaded: {}", load.rejected.Message());
  return load.voices;
}

void BindPiperVoiceOperations(platform::BridgeTable& table, PiperVoiceOperations& ops) {
  using json = nlohmann::json;
  table.Bind("VoiceEngineService", "ImportPiperVoice", [&ops](const json&) -> base::Result<json> {
    const std::vector<tts::Voice> voices = TRY(ops.ImportPiperVoice());
    base::JsonWriter w;
    w.BeginArray();
    for (const tts::Voice& v : voices) tts::WriteJson(w, v);
    w.EndArray();
    return json::parse(TRY(w.Finish()));
  });
  table.Bind("VoiceEngineService", "RemoveImportedPiperVoice", [&ops](const json& a) -> base::Result<json> {
    TRY(ops.RemoveImportedPiperVoice(TRY(StringArg(a, 0))));
    return nullptr;
  });
}

}  // namespace ombrel::app
