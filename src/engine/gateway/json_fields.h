// Readers of JSON members for the gateway's record decoders (source files only: this header
// brings in nlohmann). An absent member or null leaves the field as it is; a value of the
// wrong type is an error naming the key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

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
inline base::Error Read(const nlohmann::json& v, std::string_view key, int64_t& out) {
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return {};
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d == static_cast<double>(static_cast<int64_t>(d))) {
      out = static_cast<int64_t>(d);
      return {};
    }
  }
  return TypeError(key, "an integer");
}
inline base::Error Read(const nlohmann::json& v, std::string_view key, int& out) {
  int64_t wide = 0;
  TRY(Read(v, key, wide));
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

}  // namespace ombrel::gateway::json
