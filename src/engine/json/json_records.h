// Encodes one record to bytes through its WriteJson.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "base/formats/json_encoder.h"

namespace ombrel::engine {

template <typename T>
base::Result<std::string> ToJson(const T& record) {
  base::JsonWriter w;
  WriteJson(w, record);
  return w.Finish();
}

}  // namespace ombrel::engine
