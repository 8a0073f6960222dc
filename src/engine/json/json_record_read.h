// Reading a record declared with base/formats/json_record.h through JsonObjectReader: an absent key
// or null leaves the field at its zero value, a value of the wrong type is refused with the
// path of the field (source files only: this header brings in nlohmann).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/formats/json_record.h"
#include "engine/json/json_read.h"

namespace ombrel::engine {

template <typename M>
base::Error ReadJsonMember(const JsonObjectReader& r, std::string_view key, M& out) {
  using namespace base::json_record_detail;
  if constexpr (std::is_same_v<M, std::string>) {
    return r.String(key, out);
  } else if constexpr (std::is_same_v<M, base::SharedText>) {
    // Absent or null leaves the field as it was, as for a std::string.
    std::string text(out.view());
    TRY(r.String(key, text));
    out = text;
    return {};
  } else if constexpr (std::is_same_v<M, base::SharedTextList>) {
    std::vector<std::string> items = out.vector();
    TRY(r.StringList(key, items));
    out = items;
    return {};
  } else if constexpr (std::is_same_v<M, bool>) {
    return r.Bool(key, out);
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return r.Int(key, out);
  } else if constexpr (std::is_same_v<M, uint64_t>) {
    return r.Uint(key, out);
  } else if constexpr (std::is_same_v<M, double>) {
    return r.Float64(key, out);
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    return r.StringList(key, out);
  } else if constexpr (std::is_same_v<M, std::optional<int64_t>>) {
    return r.OptionalInt(key, out);
  } else if constexpr (IsOptional<M>::value) {
    return r.Optional(key, out);
  } else if constexpr (IsVector<M>::value) {
    return r.List(key, out);
  } else if constexpr (IsStringMap<M>::value) {
    return r.Map(key, out);
  } else {
    return r.Object(key, out);
  }
}

namespace json_record_read_detail {
template <typename T>
base::Error ReadFields(const JsonObjectReader& r, T& out) {
  T v{};
  base::Error err;
  base::ForEachJsonField<T>([&](const auto& f) {
    if (f.Has(base::kNeverRead)) return true;
    err = ReadJsonMember(r, f.key, v.*(f.member));
    return !err;
  });
  if (err) return err;
  out = std::move(v);
  return {};
}
}  // namespace json_record_read_detail

// A fresh record from j's members; out is left as it was on an error.
template <typename T>
base::Error ReadJsonRecord(const nlohmann::json& j, T& out) {
  return json_record_read_detail::ReadFields(TRY(JsonObjectReader::Open(j)), out);
}

// The same with key names matched without regard to case (JsonObjectReader::OpenFolded), as the
// game library reads the product API's records and older files.
template <typename T>
base::Error ReadJsonRecordFolded(const nlohmann::json& j, T& out) {
  return json_record_read_detail::ReadFields(TRY(JsonObjectReader::OpenFolded(j)), out);
}

}  // namespace ombrel::engine
