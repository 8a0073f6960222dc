// Reading the game library's records from JSON the way the product API and older files are
// read: unknown keys ignored, key names matched without regard to case, the last duplicate
// winning, null leaving a field empty. The readers are engine/json/json_record_read.h's
// ReadJsonRecordFolded over each record's field table.
#pragma once

#include "app/gamelibrary/game_config.h"
#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::gamepack {
// Case-folded like the rest of the library's records; the writer is the record's own.
base::Error ReadJson(const nlohmann::json& j, TerminologyEntry& v);
}  // namespace ombrel::gamepack

namespace ombrel::app {

base::Error ReadJson(const nlohmann::json& j, GameConfig& v);
base::Error ReadJson(const nlohmann::json& j, GamePersonality& v);
base::Error ReadJson(const nlohmann::json& j, GameRecognition& v);

}  // namespace ombrel::app
