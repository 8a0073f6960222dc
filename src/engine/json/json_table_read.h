// Reading a record declared with base/formats/json_record.h (its JsonFieldsOf table) from a parsed
// JSON value, with one rule per field. An absent key or null leaves the field as it is; a value
// of another type than the field's is refused with the reader's text for that field, unless the
// field's rules say otherwise (kEmptyIfWrongType, kRequired, kNullRefused). Texts, flags,
// integers, numbers, optionals, lists, maps of text keys and declared records nest; a type with
// a reader of its own offers it as ReadJsonValue(const nlohmann::json&, T&), found by
// argument-dependent lookup. Source files only: this header brings in nlohmann.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/error.h"
#include "base/formats/json_record.h"

namespace ombrel::engine {

using base::Error;
using base::ForEachJsonField;
using base::Join;
using base::JsonRule;
using base::kEmptyIfWrongType;
using base::kJsonPlain;
using base::kNeverRead;
using base::kNullRefused;
using base::kRawJson;
using base::kRequired;
namespace json_record_detail = base::json_record_detail;

// What a refused value should have been.
enum class JsonWant { kString, kBool, kInteger, kNumber, kList, kObject };

// "key: not a string", "key: not an integer", ...
inline Error JsonFieldRefusal(std::string_view key, JsonWant want) {
  switch (want) {
    case JsonWant::kString: return Error::Format("{}: not a string", key);
    case JsonWant::kBool: return Error::Format("{}: not a boolean", key);
    case JsonWant::kInteger: return Error::Format("{}: not an integer", key);
    case JsonWant::kNumber: return Error::Format("{}: not a number", key);
    case JsonWant::kList: return Error::Format("{}: not a list", key);
    case JsonWant::kObject: break;
  }
  return Error::Format("{}: not an object", key);
}

struct JsonTableReader {
  // The refusal of the value at key.
  Error (*refuse)(std::string_view key, JsonWant want) = JsonFieldRefusal;
  // Every field's refusal, joined, rather than the first alone.
  bool allFields = false;
};

template <typename T>
Error ReadJsonTable(const nlohmann::json& object, T& out, const JsonTableReader& reader = {});

namespace json_table_detail {

template <typename M>
constexpr JsonWant WantOf() {
  using namespace json_record_detail;
  if constexpr (std::is_same_v<M, std::string>) {
    return JsonWant::kString;
  } else if constexpr (std::is_same_v<M, bool>) {
    return JsonWant::kBool;
  } else if constexpr (std::is_integral_v<M>) {
    return JsonWant::kInteger;
  } else if constexpr (std::is_floating_point_v<M>) {
    return JsonWant::kNumber;
  } else if constexpr (IsOptional<M>::value) {
    return WantOf<typename M::value_type>();
  } else if constexpr (IsVector<M>::value) {
    return JsonWant::kList;
  } else {
    return JsonWant::kObject;
  }
}

// One present value (null included) into out; out is written only when the value is read.
template <typename M>
Error ReadValue(const nlohmann::json& v, std::string_view key, M& out, JsonRule rules, const JsonTableReader& r) {
  using namespace json_record_detail;
  if constexpr (requires { { ReadJsonValue(v, out) } -> std::same_as<Error>; }) {
    return ReadJsonValue(v, out);
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (rules & kRawJson) {
      out = v.dump();  // the value as sent
    } else {
      if (!v.is_string()) return r.refuse(key, JsonWant::kString);
      out = v.get<std::string>();
    }
  } else if constexpr (std::is_same_v<M, bool>) {
    if (!v.is_boolean()) return r.refuse(key, JsonWant::kBool);
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<M, int64_t>) {
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return r.refuse(key, JsonWant::kInteger);
    } else if (!v.is_number_integer()) {
      return r.refuse(key, JsonWant::kInteger);
    }
    out = v.get<int64_t>();
  } else if constexpr (std::is_same_v<M, double>) {
    if (!v.is_number()) return r.refuse(key, JsonWant::kNumber);
    out = v.get<double>();
  } else if constexpr (IsOptional<M>::value) {
    typename M::value_type held{};
    TRY(ReadValue(v, key, held, rules, r));
    out = std::move(held);
  } else if constexpr (IsVector<M>::value) {
    if (!v.is_array()) return r.refuse(key, JsonWant::kList);
    M items;
    for (const nlohmann::json& e : v) {
      typename M::value_type item{};
      TRY(ReadValue(e, key, item, kJsonPlain, r));
      items.push_back(std::move(item));
    }
    out = std::move(items);
  } else if constexpr (IsStringMap<M>::value) {
    if (!v.is_object()) return r.refuse(key, JsonWant::kObject);
    M items;
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename M::mapped_type item{};
      TRY(ReadValue(it.value(), key, item, kJsonPlain, r));
      items.emplace(it.key(), std::move(item));
    }
    out = std::move(items);
  } else {
    if (!v.is_object()) return r.refuse(key, JsonWant::kObject);
    M record{};
    TRY(ReadJsonTable(v, record, r));
    out = std::move(record);
  }
  return {};
}

}  // namespace json_table_detail

// One field of object by its rules.
template <typename M>
Error ReadJsonTableField(const nlohmann::json& object, std::string_view key, M& out, JsonRule rules = kJsonPlain,
                         const JsonTableReader& reader = {}) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    const bool refused = (rules & kRequired) || (it != object.end() && (rules & kNullRefused));
    return refused ? reader.refuse(key, json_table_detail::WantOf<M>()) : Error{};
  }
  Error err = json_table_detail::ReadValue(*it, key, out, rules, reader);
  if (err && (rules & kEmptyIfWrongType)) return {};
  return err;
}

// The declared fields of object into out, in the declared order.
template <typename T>
Error ReadJsonTable(const nlohmann::json& object, T& out, const JsonTableReader& reader) {
  std::vector<Error> errs;
  ForEachJsonField<T>([&](const auto& f) {
    if (f.Has(kNeverRead)) return true;
    Error err = ReadJsonTableField(object, f.key, out.*(f.member), f.rules, reader);
    if (!err) return true;
    errs.push_back(std::move(err));
    return reader.allFields;
  });
  if (errs.size() == 1) return std::move(errs.front());
  return Join(std::move(errs));
}

}  // namespace ombrel::engine
