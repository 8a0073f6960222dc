// The readers of "settings.json" and "personalities.json" (migration, then the bounded parse and
// the decoders), which older builds or the user may have written: any bytes give a clean error or a record whose normalisation
// is stable and which encodes. The first byte picks the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/personalities/personality.h"
#include "app/settings/normalize.h"
#include "app/settings/settings_json.h"
#include "base/formats/bounded_json.h"
#include "configversion/chains.h"
#include "configversion/load.h"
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
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // As the services read the files: migrated, then parsed by the bounded reader.
  auto migrated = ombrel::configversion::migrateInMemory(
      std::string(text), data[0] % 2 == 1 ? ombrel::configversion::PersonalitiesChain()
                                          : ombrel::configversion::SettingsChain());
  if (!migrated) return 0;
  const nlohmann::json j = ombrel::base::ParseJson(*migrated);
  if (j.is_discarded()) return 0;
  if (data[0] % 2 == 1) {
    ombrel::app::Personality p;
    if (!ombrel::app::ReadJson(j, p)) {
      ombrel::base::JsonWriter w;
      ombrel::app::WriteJson(w, p);
      FUZZ_CHECK(w.Finish().has_value());
    }
    return 0;
  }
  ombrel::app::Settings s = ombrel::app::DefaultSettings();
  if (ombrel::app::ReadJson(j, s)) return 0;
  ombrel::app::normalizeSettings(&s, Voices());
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
