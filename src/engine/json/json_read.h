// The field errors of the record reader (json_record_read.h), which name the path of the value
// refused, and the folded lookup of a member by key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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
