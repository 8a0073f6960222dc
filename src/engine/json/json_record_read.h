// The one reader of a record declared with base/formats/json_record.h (its JsonFieldsOf table)
// from a parsed JSON value, with one rule per field. An absent key or null leaves the field as it
// is (a list that tells absent from empty is marked absent); a value of another type than the
// field's is refused with the reader's text, unless the field's rules say otherwise
// (kEmptyIfWrongType, kRequired, kNullRefused). Texts, flags, integers, numbers, times (RFC 3339
// text), optionals, variants, lists, maps of text keys and declared records nest; a nested
// record is read over the field's value by its own ReadJson where it has one, else by its
// table with the same reader. A type read in one place by other rules offers
// ReadJsonValue(const nlohmann::json&, T&), found by argument-dependent lookup.
// What differs between the files and messages read (the refusal's text, keys matched without
// letter case, every refusal or the first, null elements of lists, whole floats for integers)
// is the reader's choice, JsonTableReader. Header-only; source files only, as it brings in
// nlohmann.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/error.h"
#include "base/formats/json_record.h"
#include "base/time/time.h"
#include "engine/json/json_read.h"

namespace ombrel::engine {

// What a refused value should have been.
enum class JsonWant { kString, kBool, kInteger, kNumber, kList, kObject };

// "key: not a string", "key: not an integer", ...; "not an object" for a whole value that is none.
inline base::Error JsonFieldRefusal(std::string_view key, JsonWant want, const nlohmann::json& = {}) {
  std::string_view what = "not an object";
  switch (want) {
    case JsonWant::kString: what = "not a string"; break;
    case JsonWant::kBool: what = "not a boolean"; break;
    case JsonWant::kInteger: what = "not an integer"; break;
    case JsonWant::kNumber: what = "not a number"; break;
    case JsonWant::kList: what = "not a list"; break;
    case JsonWant::kObject: break;
  }
  if (key.empty()) return base::Error::New(std::string(what));
  return base::Error::Format("{}: {}", key, what);
}

// A JsonFieldError whose path the reader completes as it leaves each level:
// `cannot read JSON field "lookup.sources[1].url": expected a string, got number`,
// `... "frequency": number 9223372036854775808 overflows`.
inline base::Error JsonPathRefusal(std::string_view, JsonWant want, const nlohmann::json& got) {
  if (want == JsonWant::kInteger && got.is_number_unsigned()) {
    return base::Error(std::make_shared<JsonFieldError>("", fmt::format("number {} overflows", got.get<uint64_t>())));
  }
  if (want == JsonWant::kInteger && got.is_number_integer()) {
    return base::Error(std::make_shared<JsonFieldError>("", fmt::format("number {} is negative", got.get<int64_t>())));
  }
  switch (want) {
    case JsonWant::kString: return JsonTypeError("a string", got);
    case JsonWant::kBool: return JsonTypeError("a boolean", got);
    case JsonWant::kInteger: return JsonTypeError("an integer", got);
    case JsonWant::kNumber: return JsonTypeError("a number", got);
    case JsonWant::kList: return JsonTypeError("an array", got);
    case JsonWant::kObject: break;
  }
  return JsonTypeError("an object", got);
}

struct JsonTableReader {
  // The refusal of the value at key (got is null for an absent key).
  base::Error (*refuse)(std::string_view key, JsonWant want, const nlohmann::json& got) = JsonFieldRefusal;
  // Every field's refusal, joined, rather than the first alone.
  bool allFields = false;
  // Keys matched without regard to ASCII letter case, the last matching member counting.
  bool foldedKeys = false;
  // A null element of a list or map reads as the element's zero value rather than as a value of
  // another type.
  bool nullElementsEmpty = false;
  // A float with no fraction, in the field's range, reads into an integer field ("3.0"), for
  // files that may have passed through a reader keeping every number as a double.
  bool wholeFloats = false;
};

// The engine's records and the files read as their first writer did: refusals name the
// field's path, null elements read as zero values.
inline constexpr JsonTableReader kJsonPathReader{.refuse = JsonPathRefusal, .nullElementsEmpty = true};
// The same with keys matched without letter case (the game library's files and API records).
inline constexpr JsonTableReader kJsonFoldedPathReader{
    .refuse = JsonPathRefusal, .foldedKeys = true, .nullElementsEmpty = true};
// The gateway's answers and the records they nest, also whole floats into integers.
inline constexpr JsonTableReader kJsonMessageReader{
    .refuse = JsonPathRefusal, .nullElementsEmpty = true, .wholeFloats = true};

template <typename T>
base::Error ReadJsonTable(const nlohmann::json& object, T& out, const JsonTableReader& reader = {});
template <typename T>
base::Error ReadJsonTableMembers(const nlohmann::json& object, T& out, const JsonTableReader& reader = {});

namespace json_table_detail {

// A list: std::vector, or a type built on one that adds its own marks (an absent list).
template <typename M>
concept ListLike = requires { typename M::value_type; } &&
                   std::is_base_of_v<std::vector<typename M::value_type>, M>;

template <typename M>
constexpr JsonWant WantOf() {
  using namespace base::json_record_detail;
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, base::SharedText> ||
                std::is_same_v<M, base::Time>) {
    return JsonWant::kString;
  } else if constexpr (std::is_same_v<M, bool>) {
    return JsonWant::kBool;
  } else if constexpr (std::is_integral_v<M>) {
    return JsonWant::kInteger;
  } else if constexpr (std::is_floating_point_v<M>) {
    return JsonWant::kNumber;
  } else if constexpr (IsOptional<M>::value) {
    return WantOf<typename M::value_type>();
  } else if constexpr (ListLike<M> || std::is_same_v<M, base::SharedTextList>) {
    return JsonWant::kList;
  } else {
    return JsonWant::kObject;
  }
}

template <typename M>
base::Error ReadInteger(const nlohmann::json& v, std::string_view key, M& out, const JsonTableReader& r) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (!std::in_range<M>(u)) return r.refuse(key, JsonWant::kInteger, v);
    out = static_cast<M>(u);
  } else if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (!std::in_range<M>(i)) return r.refuse(key, JsonWant::kInteger, v);
    out = static_cast<M>(i);
  } else if (v.is_number_float() && r.wholeFloats) {
    const double d = v.get<double>();
    constexpr double lo = static_cast<double>(std::numeric_limits<M>::min());
    // The first value past the range, 2^digits, exact as a double for every width (the maximum
    // itself is not exact for 64 bits).
    constexpr double past = static_cast<double>(std::numeric_limits<M>::max() / 2 + 1) * 2.0;
    if (!(d >= lo && d < past) || d != std::trunc(d)) return r.refuse(key, JsonWant::kInteger, v);
    out = static_cast<M>(d);
  } else {
    return r.refuse(key, JsonWant::kInteger, v);
  }
  return {};
}

template <typename V, typename A, size_t I = 0>
constexpr bool HoldsAlternative() {
  if constexpr (I == std::variant_size_v<V>) {
    return false;
  } else {
    return std::is_same_v<std::variant_alternative_t<I, V>, A> || HoldsAlternative<V, A, I + 1>();
  }
}

// A variant as the alternative of the value's JSON kind (a number as a double), std::monostate
// for null and for a value of a kind it has no alternative for.
template <typename M>
void ReadVariant(const nlohmann::json& v, M& out) {
  static_assert(HoldsAlternative<M, std::monostate>(), "a variant read from JSON holds std::monostate");
  if constexpr (HoldsAlternative<M, std::string>()) {
    if (v.is_string()) return void(out = v.get<std::string>());
  }
  if constexpr (HoldsAlternative<M, bool>()) {
    if (v.is_boolean()) return void(out = v.get<bool>());
  }
  if constexpr (HoldsAlternative<M, double>()) {
    if (v.is_number()) return void(out = v.get<double>());
  }
  out = std::monostate{};
}

template <typename M>
base::Error ReadValue(const nlohmann::json& v, std::string_view key, M& out, base::JsonRule rules,
                      const JsonTableReader& r);

// One element of a list or map into a fresh value.
template <typename E>
base::Error ReadElement(const nlohmann::json& v, std::string_view key, E& item, const JsonTableReader& r) {
  if (v.is_null() && r.nullElementsEmpty) {
    // A null record reads as one with every key absent: its lists that tell absent from empty
    // are marked absent, as a missing key would mark them.
    if constexpr (requires { JsonFieldsOf(static_cast<const E*>(nullptr)); }) {
      base::ForEachJsonField<E>([&](const auto& f) {
        if constexpr (requires { (item.*(f.member)).MarkAbsent(); }) (item.*(f.member)).MarkAbsent();
        return true;
      });
    }
    return {};
  }
  return ReadValue(v, key, item, base::kJsonPlain, r);
}

// One present value (null included) into out; out is written only when the value is read,
// except that a nested record is read over the field's value.
template <typename M>
base::Error ReadValue(const nlohmann::json& v, std::string_view key, M& out, base::JsonRule rules,
                      const JsonTableReader& r) {
  using namespace base::json_record_detail;
  if constexpr (requires { { ReadJsonValue(v, out) } -> std::same_as<base::Error>; }) {
    return ReadJsonValue(v, out);
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (rules & base::kRawJson) {
      out = v.dump();  // the value as sent
    } else {
      if (!v.is_string()) return r.refuse(key, JsonWant::kString, v);
      out = v.get<std::string>();
    }
  } else if constexpr (std::is_same_v<M, base::SharedText>) {
    if (!v.is_string()) return r.refuse(key, JsonWant::kString, v);
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<M, base::SharedTextList>) {
    std::vector<std::string> items;
    TRY(ReadValue(v, key, items, rules, r));
    out = items;
  } else if constexpr (std::is_same_v<M, bool>) {
    if (!v.is_boolean()) return r.refuse(key, JsonWant::kBool, v);
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<M, base::Time>) {
    // RFC 3339 text, as the writer puts it.
    if (!v.is_string()) return r.refuse(key, JsonWant::kString, v);
    base::Result<base::Time> t = base::ParseRFC3339(v.get_ref<const std::string&>());
    if (!t) return base::Error(std::make_shared<JsonFieldError>("", t.error().Message()));
    out = *t;
  } else if constexpr (std::is_integral_v<M>) {
    return ReadInteger(v, key, out, r);
  } else if constexpr (std::is_floating_point_v<M>) {
    if (!v.is_number()) return r.refuse(key, JsonWant::kNumber, v);
    out = v.get<M>();
  } else if constexpr (IsVariant<M>::value) {
    ReadVariant(v, out);
  } else if constexpr (IsOptional<M>::value) {
    typename M::value_type held{};
    TRY(ReadValue(v, key, held, rules, r));
    out = std::move(held);
  } else if constexpr (ListLike<M>) {
    if (!v.is_array()) return r.refuse(key, JsonWant::kList, v);
    M items;
    items.reserve(v.size());
    for (size_t i = 0; i < v.size(); i++) {
      typename M::value_type item{};
      TRY(JsonElementBelow(i, ReadElement(v[i], key, item, r)));
      items.push_back(std::move(item));
    }
    out = std::move(items);
  } else if constexpr (IsStringMap<M>::value) {
    if (!v.is_object()) return r.refuse(key, JsonWant::kObject, v);
    M items;
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename M::mapped_type item{};
      TRY(JsonFieldBelow(it.key(), ReadElement(it.value(), key, item, r)));
      items.emplace(it.key(), std::move(item));
    }
    out = std::move(items);
  } else if constexpr (requires { { ReadJson(v, out) } -> std::same_as<base::Error>; }) {
    return ReadJson(v, out);
  } else {
    if (!v.is_object()) return r.refuse(key, JsonWant::kObject, v);
    return ReadJsonTable(v, out, r);
  }
  return {};
}

}  // namespace json_table_detail

// Anything but an object or null (which reads as all keys absent) is refused.
inline base::Error RequireJsonObject(const nlohmann::json& j, const JsonTableReader& reader = {}) {
  if (j.is_object() || j.is_null()) return {};
  return reader.refuse("", JsonWant::kObject, j);
}

// One field of object by its rules.
template <typename M>
base::Error ReadJsonTableField(const nlohmann::json& object, std::string_view key, M& out,
                               base::JsonRule rules = base::kJsonPlain, const JsonTableReader& reader = {}) {
  const nlohmann::json* v = nullptr;
  if (reader.foldedKeys) {
    v = FindMemberFolded(object, key);
  } else if (auto it = object.find(key); it != object.end()) {
    v = &*it;
  }
  base::Error err;
  if (!v || v->is_null()) {
    const bool refused = (rules & base::kRequired) || (v && (rules & base::kNullRefused));
    if (!refused) {
      // A list that tells absent from empty is marked absent.
      if constexpr (requires { out.MarkAbsent(); }) out.MarkAbsent();
      return {};
    }
    static const nlohmann::json kAbsent;
    err = reader.refuse(key, json_table_detail::WantOf<M>(), kAbsent);
  } else {
    err = json_table_detail::ReadValue(*v, key, out, rules, reader);
    if (err && (rules & base::kEmptyIfWrongType)) return {};
  }
  return JsonFieldBelow(key, std::move(err));
}

// The declared fields of object into out, in the declared order; fields the object does not
// hold keep their values.
template <typename T>
base::Error ReadJsonTable(const nlohmann::json& object, T& out, const JsonTableReader& reader) {
  TRY(RequireJsonObject(object, reader));
  return ReadJsonTableMembers(object, out, reader);
}

// The same over a value that may be no object, which then reads as all keys absent (the
// records nested in the gateway's answers, which their peers have always sent that way).
template <typename T>
base::Error ReadJsonTableMembers(const nlohmann::json& object, T& out, const JsonTableReader& reader) {
  std::vector<base::Error> errs;
  base::ForEachJsonField<T>([&](const auto& f) {
    if (f.Has(base::kNeverRead)) return true;
    base::Error err = ReadJsonTableField(object, f.key, out.*(f.member), f.rules, reader);
    if (!err) return true;
    errs.push_back(std::move(err));
    return reader.allFields;
  });
  if (errs.size() == 1) return std::move(errs.front());
  return base::Join(std::move(errs));
}

// A fresh record from j's members by the path reader; out is left as it was on an error.
template <typename T>
base::Error ReadJsonRecord(const nlohmann::json& j, T& out, const JsonTableReader& reader = kJsonPathReader) {
  T v{};
  TRY(ReadJsonTable(j, v, reader));
  out = std::move(v);
  return {};
}

// The same with key names matched without regard to case, as the game library reads the
// product API's records and older files.
template <typename T>
base::Error ReadJsonRecordFolded(const nlohmann::json& j, T& out) {
  return ReadJsonRecord(j, out, kJsonFoldedPathReader);
}

}  // namespace ombrel::engine
