// Bounded, strict reading of the product API's demo and privacy answers: at most 98,305 bytes,
// one JSON value, no key that the message does not declare (nested objects included), and
// typed fields read without guessing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"
#include "base/formats/strict_json.h"

namespace ombrel::app {
inline constexpr size_t kDemoResponseLimit = 98'305;  // 96 KiB + 1
inline constexpr size_t kDemoTokenMaxBytes = 8192;
}

namespace ombrel::app {

// "onboarding demo response is invalid" for a first value that does not parse or carries an
// undeclared key; "onboarding demo response is too large or contains trailing data" when
// anything but white space follows it within the limit.
base::Result<nlohmann::json> decodeBoundedDemoResponse(std::string_view body, const base::StrictSchema& schema);

// The exact text of a member of the object that body starts with (the last one of that name).
std::optional<std::string> demoRawMember(std::string_view body, std::string_view key);

const base::StrictSchema& demoSessionResponseSchema();
const base::StrictSchema& demoResolveResponseSchema();
const base::StrictSchema& demoRecordResponseSchema();
const base::StrictSchema& demoDeleteResponseSchema();
const base::StrictSchema& demoConfirmResponseSchema();

// Typed members of a decoded object. A member that is absent or null leaves the target as it
// is (and an optional unset); a member of another type makes ok() false.
class demoFields {
 public:
  explicit demoFields(const nlohmann::json& obj) : obj_(obj) {}
  demoFields& text(const char* key, std::string& out);
  demoFields& integer(const char* key, int64_t& out);
  demoFields& integer(const char* key, std::optional<int64_t>& out);
  demoFields& number(const char* key, double& out);
  demoFields& number(const char* key, std::optional<double>& out);
  demoFields& boolean(const char* key, bool& out);
  demoFields& boolean(const char* key, std::optional<bool>& out);
  // Whether the key is present (null included).
  bool has(const char* key) const;
  const nlohmann::json* member(const char* key) const;
  bool ok() const { return ok_; }

 private:
  template <typename T>
  demoFields& read(const char* key, T& out);

  const nlohmann::json& obj_;
  bool ok_ = true;
};

}  // namespace ombrel::app
