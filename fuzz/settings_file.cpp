// "settings.json" and "personalities.json", which older builds or the user may have written,
// loaded by their services from a folder as the application's start loads them (reading,
// migration, the bounded parse, the decoders and, for damaged settings, the reset), so that a
// change of the services' read path reaches this target: any bytes give the defaults or a
// record whose normalisation is stable and which encodes and reads back. The first byte picks
// the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/personalities/personality_service.h"
#include "app/settings/normalize.h"
#include "app/settings/settings_json.h"
#include "app/settings/settings_service.h"
#include "base/formats/json_encoder.h"
#include "fuzz_check.h"

namespace {

ombrel::models::VoiceLookup Voices() {
  return [](std::string_view id) -> std::optional<ombrel::models::VoiceConfig> {
    if (!id.starts_with("piper-")) return std::nullopt;
    return ombrel::models::VoiceConfig{.ID = std::string(id), .Engine = "piper"};
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  if (size == 0) return 0;
  static const fs::path root = ombrel::fuzz::RemovedAtExit(
      ombrel::fuzz::ScratchRoot() / ("ombrel-fuzz-settings-" + std::to_string(::getpid())));
  fs::remove_all(root);
  fs::create_directories(root);
  const bool personalities = data[0] % 2 == 1;
  ombrel::fuzz::WriteBytes(root / (personalities ? "personalities.json" : "settings.json"),
                           ombrel::fuzz::Text(data + 1, size - 1));
  if (personalities) {
    ombrel::app::PersonalityService service;
    service.startup(ombrel::base::Context::Background(), root);
    for (const ombrel::app::Personality& p : service.GetPersonalities()) {
      ombrel::base::JsonWriter w;
      ombrel::app::WriteJson(w, p);
      FUZZ_CHECK(w.Finish().has_value());
    }
    return 0;
  }
  ombrel::app::SettingsService service;
  service.SetVoiceLookup(Voices());
  service.startup(ombrel::base::Context::Background(), root);
  const ombrel::app::Settings s = service.GetSettings();
  ombrel::app::Settings again = s;
  ombrel::app::normalizeSettings(&again, Voices());
  FUZZ_CHECK(again == s);
  auto encoded = ombrel::app::EncodeSettings(s);
  FUZZ_CHECK(encoded.has_value());
  ombrel::app::Settings round = ombrel::app::Settings{};
  FUZZ_CHECK(!ombrel::app::ReadJson(nlohmann::json::parse(*encoded), round));
  FUZZ_CHECK(round == s);
  return 0;
}
