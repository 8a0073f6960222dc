#include "engine/json/json_read.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>


namespace ombrel::engine {
namespace {

template <typename T>
base::Error ReadInteger(const nlohmann::json& v, T& out) {
  if (v.is_null()) return {};
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return base::Error(std::make_shared<JsonFieldError>("", fmt::format("number {} overflows", u)));
    }
    out = static_cast<T>(u);
    return {};
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) {
        return base::Error(
            std::make_shared<JsonFieldError>("", fmt::format("number {} is negative", i)));
      }
    }
    out = static_cast<T>(i);
    return {};
  }
  // Fractions and exponents are refused for integers, as the files' first writer did.
  return JsonTypeError("an integer", v);
}

}  // namespace

base::Result<JsonObjectReader> JsonObjectReader::Open(const nlohmann::json& j) {
  if (j.is_null()) return JsonObjectReader(nullptr, false);
  if (!j.is_object()) return base::Fail(JsonTypeError("an object", j));
  return JsonObjectReader(&j, false);
}

base::Result<JsonObjectReader> JsonObjectReader::OpenFolded(const nlohmann::json& j) {
  JsonObjectReader r = TRY(Open(j));
  r.folded_ = true;
  return r;
}

const nlohmann::json* JsonObjectReader::Find(std::string_view key) const {
  if (!obj_) return nullptr;
  if (folded_) return FindMemberFolded(*obj_, key);
  auto it = obj_->find(key);
  if (it == obj_->end()) return nullptr;
  return &*it;
}

base::Error JsonObjectReader::Nested(std::string_view key, base::Error err) {
  return JsonFieldBelow(key, std::move(err));
}

base::Error JsonObjectReader::NestedIndex(std::string_view key, size_t index, base::Error err) {
  return JsonFieldBelow(key, JsonElementBelow(index, std::move(err)));
}

base::Error JsonObjectReader::String(std::string_view key, std::string& out) const {
  const nlohmann::json* v = Find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return Nested(key, JsonTypeError("a string", *v));
  out = v->get<std::string>();
  return {};
}

base::Error JsonObjectReader::Int(std::string_view key, int64_t& out) const {
  const nlohmann::json* v = Find(key);
  if (!v) return {};
  return Nested(key, ReadInteger(*v, out));
}

base::Error JsonObjectReader::OptionalInt(std::string_view key,
                                          std::optional<int64_t>& out) const {
  const nlohmann::json* v = Find(key);
  if (!v || v->is_null()) {
    out.reset();
    return {};
  }
  int64_t value = 0;
  TRY(Nested(key, ReadInteger(*v, value)));
  out = value;
  return {};
}

base::Error JsonObjectReader::Uint(std::string_view key, uint64_t& out) const {
  const nlohmann::json* v = Find(key);
  if (!v) return {};
  return Nested(key, ReadInteger(*v, out));
}

base::Error JsonObjectReader::Float64(std::string_view key, double& out) const {
  const nlohmann::json* v = Find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_number()) return Nested(key, JsonTypeError("a number", *v));
  out = v->get<double>();
  return {};
}

base::Error JsonObjectReader::Bool(std::string_view key, bool& out) const {
  const nlohmann::json* v = Find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return Nested(key, JsonTypeError("a boolean", *v));
  out = v->get<bool>();
  return {};
}

base::Error JsonObjectReader::StringList(std::string_view key, std::vector<std::string>& out) const {
  const nlohmann::json* v = Find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return Nested(key, JsonTypeError("an array", *v));
  std::vector<std::string> items;
  for (size_t i = 0; i < v->size(); i++) {
    const nlohmann::json& item = (*v)[i];
    if (item.is_null()) {
      items.emplace_back();
      continue;
    }
    if (!item.is_string()) return NestedIndex(key, i, JsonTypeError("a string", item));
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return {};
}

}  // namespace ombrel::engine
