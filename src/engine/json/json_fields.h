// Readers of JSON members for the gateway's record decoders (source files only: this header
// brings in nlohmann). An absent member or null leaves the field as it is; a value of the
// wrong type is an error naming the key.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/error.h"
#include "base/formats/json_record.h"

namespace ombrel::gateway::json {

inline const nlohmann::json* Member(const nlohmann::json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

inline base::Error TypeError(std::string_view key, std::string_view want) {
  return base::Error::Format("json: field \"{}\" is not {}", key, want);
}

inline base::Error Read(const nlohmann::json& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return TypeError(key, "a string");
  out = v.get<std::string>();
  return {};
}
inline base::Error Read(const nlohmann::json& v, std::string_view key, bool& out) {
  if (!v.is_boolean()) return TypeError(key, "a boolean");
  out = v.get<bool>();
  return {};
}
inline base::Error Read(const nlohmann::json& v, std::string_view key, double& out) {
  if (!v.is_number()) return TypeError(key, "a number");
  out = v.get<double>();
  return {};
}
// A whole number that fits; a float with no fraction counts ("3.0"), one outside the range
// does not ("1e300" is no integer the record can hold).
inline base::Error Read(const nlohmann::json& v, std::string_view key, int64_t& out) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return TypeError(key, "an integer");
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return {};
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // -2^63 is exact as a double; 2^63 is the first value past the range.
    if (d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d)) {
      out = static_cast<int64_t>(d);
      return {};
    }
  }
  return TypeError(key, "an integer");
}
inline base::Error Read(const nlohmann::json& v, std::string_view key, int& out) {
  int64_t wide = 0;
  TRY(Read(v, key, wide));
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return TypeError(key, "an integer");
  }
  out = static_cast<int>(wide);
  return {};
}

// A nested record with its own ReadJson (found by argument-dependent lookup).
template <typename T>
  requires requires(const nlohmann::json& j, T& t) {
    { ReadJson(j, t) } -> std::same_as<base::Error>;
  }
base::Error Read(const nlohmann::json& v, std::string_view, T& out) {
  return ReadJson(v, out);
}

template <typename T>
base::Error Read(const nlohmann::json& v, std::string_view key, std::optional<T>& out) {
  T value{};
  TRY(Read(v, key, value));
  out = std::move(value);
  return {};
}

template <typename T>
base::Error Read(const nlohmann::json& v, std::string_view key, std::vector<T>& out) {
  if (!v.is_array()) return TypeError(key, "an array");
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (!e.is_null()) TRY(Read(e, key, item));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <typename T>
base::Error Read(const nlohmann::json& v, std::string_view key, std::map<std::string, T>& out) {
  if (!v.is_object()) return TypeError(key, "an object");
  std::map<std::string, T> items;
  for (const auto& [k, e] : v.items()) {
    T item{};
    if (!e.is_null()) TRY(Read(e, key, item));
    items.emplace(k, std::move(item));
  }
  out = std::move(items);
  return {};
}

template <typename T>
base::Error Field(const nlohmann::json& j, std::string_view key, T& out) {
  const nlohmann::json* v = Member(j, key);
  if (!v) return {};
  return Read(*v, key, out);
}

// The member kept as its compact JSON text ("" when absent or null).
base::Error RawField(const nlohmann::json& j, std::string_view key, std::string& out);

inline base::Error RequireObject(const nlohmann::json& j) {
  if (j.is_null() || j.is_object()) return {};
  return base::Error::New("json: value is not an object");
}

// The declared fields of a record (base/formats/json_record.h) read into v in place, in order.
template <typename T>
base::Error ReadJsonFields(const nlohmann::json& j, T& v) {
  base::Error err;
  base::ForEachJsonField<T>([&](const auto& f) {
    if (f.Has(base::kNeverRead)) return true;
    auto& member = v.*(f.member);
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>) {
      if (f.Has(base::kRawJson)) {
        err = RawField(j, f.key, member);
        return !err;
      }
    }
    err = Field(j, f.key, member);
    return !err;
  });
  return err;
}

// The same for a record that is a whole answer: anything but an object or null is refused.
template <typename T>
base::Error ReadJsonObjectFields(const nlohmann::json& j, T& v) {
  TRY(RequireObject(j));
  return ReadJsonFields(j, v);
}

}  // namespace ombrel::gateway::json
