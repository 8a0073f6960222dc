// Reading the game library's records from JSON the way the product API and older files are
// read: unknown keys ignored, key names matched without regard to case, the last duplicate
// winning, null leaving a field empty (source files only: this header brings in nlohmann).
#pragma once

#include <nlohmann/json.hpp>

#include "app/gamelibrary/game_config.h"
#include "base/json_record.h"
#include "engine/json/json_record_read.h"

namespace ombrel::gamepack {
// Case-folded like the rest of the library's records; the writer is the record's own.
base::Error ReadJson(const nlohmann::json& j, TerminologyEntry& v);
}  // namespace ombrel::gamepack

namespace ombrel::app {

// ReadJsonRecord over a case-folding reader.
template <typename T>
base::Error ReadJsonRecordFolded(const nlohmann::json& j, T& out) {
  auto r = TRY(engine::JsonObjectReader::OpenFolded(j));
  T v{};
  base::Error err;
  base::ForEachJsonField<T>([&](const auto& f) {
    if (f.Has(base::kNeverRead)) return true;
    err = engine::ReadJsonMember(r, f.key, v.*(f.member));
    return !err;
  });
  if (err) return err;
  out = std::move(v);
  return {};
}

base::Error ReadJson(const nlohmann::json& j, GameConfig& v);
base::Error ReadJson(const nlohmann::json& j, GamePersonality& v);
base::Error ReadJson(const nlohmann::json& j, GameRecognition& v);

}  // namespace ombrel::app
