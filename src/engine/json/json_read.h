// Reading records back from JSON with the tolerance of the files' first writer: an absent key
// or a null value leaves the field at its zero value; a value of the wrong type is refused
// with the path of the field. Used only by the record decoders.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/errors/error.h"
#include "base/text/ascii.h"

namespace ombrel::engine {

// A value of the wrong type, at a dotted path of keys ("detector.changeThresholdPercent";
// "sources[2].url"); empty for the value itself.
class JsonFieldError : public base::ErrorDetail {
 public:
  JsonFieldError(std::string path, std::string problem)
      : path_(std::move(path)), problem_(std::move(problem)) {}
  std::string Message() const override {
    if (path_.empty()) return fmt::format("cannot read JSON value: {}", problem_);
    return fmt::format("cannot read JSON field \"{}\": {}", path_, problem_);
  }
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string path_;
  std::string problem_;
};

// Inline, as are the helpers below, so that the record reader stays header-only for its users
// outside the engine.
inline base::Error JsonTypeError(std::string_view expected, const nlohmann::json& got) {
  return base::Error(std::make_shared<JsonFieldError>(
      "", fmt::format("expected {}, got {}", expected, got.type_name())));
}

// err with key put in front of its path ("key", "key.sub", "key[2]"), when it is a field error;
// any other error as it is.
inline base::Error JsonFieldBelow(std::string_view key, base::Error err) {
  const auto* fe = err ? dynamic_cast<const JsonFieldError*>(err.detail()) : nullptr;
  if (!fe) return err;
  std::string path(key);
  if (!fe->path().empty()) path += (fe->path()[0] == '[' ? "" : ".") + fe->path();
  return base::Error(std::make_shared<JsonFieldError>(std::move(path), fe->problem()));
}
// The same for the element at index of a list.
inline base::Error JsonElementBelow(size_t index, base::Error err) {
  const auto* fe = err ? dynamic_cast<const JsonFieldError*>(err.detail()) : nullptr;
  if (!fe) return err;
  std::string path = fmt::format("[{}]", index);
  if (!fe->path().empty()) path += (fe->path()[0] == '[' ? "" : ".") + fe->path();
  return base::Error(std::make_shared<JsonFieldError>(std::move(path), fe->problem()));
}

// The members of one JSON object, read by key. Open fails unless j is an object or null (a
// null object reads as all-absent).
class JsonObjectReader {
 public:
  static base::Result<JsonObjectReader> Open(const nlohmann::json& j);
  // Members matched without regard to ASCII letter case, the last matching member counting, as
  // the first writer of some files read them ("WaitTimeMs" fills "waitTimeMs").
  static base::Result<JsonObjectReader> OpenFolded(const nlohmann::json& j);

  base::Error String(std::string_view key, std::string& out) const;
  base::Error Int(std::string_view key, int64_t& out) const;
  base::Error Uint(std::string_view key, uint64_t& out) const;
  base::Error Float64(std::string_view key, double& out) const;
  base::Error Bool(std::string_view key, bool& out) const;
  base::Error StringList(std::string_view key, std::vector<std::string>& out) const;
  // Null or a missing key gives none.
  base::Error OptionalInt(std::string_view key, std::optional<int64_t>& out) const;

  // A nested record read with its own ReadJson.
  template <typename T>
  base::Error Object(std::string_view key, T& out) const {
    const nlohmann::json* v = Find(key);
    if (!v || v->is_null()) return {};
    return Nested(key, ReadJson(*v, out));
  }
  // A nested record that may be absent: null or a missing key gives none.
  template <typename T>
  base::Error Optional(std::string_view key, std::optional<T>& out) const {
    const nlohmann::json* v = Find(key);
    if (!v || v->is_null()) {
      out.reset();
      return {};
    }
    T value{};
    if (base::Error err = Nested(key, ReadJson(*v, value))) return err;
    out = std::move(value);
    return {};
  }
  // An object of records by name, each read with its own ReadJson.
  template <typename T>
  base::Error Map(std::string_view key, std::map<std::string, T>& out) const {
    const nlohmann::json* v = Find(key);
    if (!v || v->is_null()) return {};
    if (!v->is_object()) return Nested(key, JsonTypeError("an object", *v));
    std::map<std::string, T> items;
    for (const auto& [name, value] : v->items()) {
      T item{};
      if (base::Error err = Nested(key, Nested(name, ReadJson(value, item)))) return err;
      items.emplace(name, std::move(item));
    }
    out = std::move(items);
    return {};
  }
  template <typename T>
  base::Error List(std::string_view key, std::vector<T>& out) const {
    const nlohmann::json* v = Find(key);
    if (!v || v->is_null()) return {};
    if (!v->is_array()) return Nested(key, JsonTypeError("an array", *v));
    std::vector<T> items;
    items.reserve(v->size());
    for (size_t i = 0; i < v->size(); i++) {
      T item{};
      if (base::Error err = NestedIndex(key, i, ReadJson((*v)[i], item))) return err;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  }

 private:
  JsonObjectReader(const nlohmann::json* obj, bool folded) : obj_(obj), folded_(folded) {}
  const nlohmann::json* Find(std::string_view key) const;
  // Puts key in front of the path of a field error from a nested value.
  static base::Error Nested(std::string_view key, base::Error err);
  static base::Error NestedIndex(std::string_view key, size_t index, base::Error err);

  const nlohmann::json* obj_;  // null for a null value
  bool folded_ = false;
};

// The member of object j named key without regard to ASCII letter case (the last one that
// matches), or null; null as well when j is not an object.
inline const nlohmann::json* FindMemberFolded(const nlohmann::json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const nlohmann::json* found = nullptr;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (base::EqualFoldASCII(it.key(), key)) found = &*it;
  }
  return found;
}

}  // namespace ombrel::engine
