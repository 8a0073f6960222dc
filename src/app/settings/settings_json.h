// The JSON form of the settings record: members in record order, the keys of the file.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/settings/settings.h"
#include "base/errors/error.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {

void WriteJson(base::JsonWriter& w, const Settings& s);
void WriteJson(base::JsonWriter& w, const BlockedKeybindSetting& v);
void WriteJson(base::JsonWriter& w, const VoiceOverrideSettings& v);

// Decodes over what out holds: keys the JSON lacks keep their values, unknown keys are
// ignored, a value of the wrong kind fails.
base::Error ReadJson(const nlohmann::json& j, Settings& out);
base::Error ReadJson(const nlohmann::json& j, BlockedKeybindSetting& out);
base::Error ReadJson(const nlohmann::json& j, PiperVoiceOverrideSettings& out);
base::Error ReadJson(const nlohmann::json& j, VoiceOverrideSettings& out);

// Over stored, every member in which now differs from was: a sub-record member by member, a list
// or a map as one value. (What one writer changed, put over a record another writer changed.)
void TakeChangedMembers(const Settings& was, const Settings& now, Settings& stored);

// The record as compact JSON.
base::Result<std::string> EncodeSettings(const Settings& s);

}  // namespace ombrel::app
