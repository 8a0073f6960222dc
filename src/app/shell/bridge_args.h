// The arguments of a bound call, as the UI sends them (a JSON array), read by position with an
// error naming the position and the kind expected; and records encoded for the answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_encoder.h"

namespace ombrel::app {

base::Result<std::string> StringArg(const nlohmann::json& args, size_t i);
base::Result<bool> BoolArg(const nlohmann::json& args, size_t i);
base::Result<int64_t> IntArg(const nlohmann::json& args, size_t i);
base::Result<uint64_t> UintArg(const nlohmann::json& args, size_t i);
base::Result<double> NumberArg(const nlohmann::json& args, size_t i);
base::Result<nlohmann::json> ObjectArg(const nlohmann::json& args, size_t i);
// A list of texts; a missing or null argument is an empty list.
base::Result<std::vector<std::string>> StringsArg(const nlohmann::json& args, size_t i);

// A record through its own JSON writer, as a value for the answer.
template <typename T>
base::Result<nlohmann::json> RecordJson(const T& record) {
  base::JsonWriter w;
  WriteJson(w, record);
  return nlohmann::json::parse(TRY(w.Finish()));
}

}  // namespace ombrel::app
