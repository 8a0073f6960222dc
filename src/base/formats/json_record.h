// Records declared once for JSON: each record's fields stand in one table beside its codec,
//   constexpr auto JsonFieldsOf(const Rect*) {
//     return std::tuple{base::JsonKey("x", &Rect::X), base::JsonKey("hwnd", &Rect::HWND, base::kOmitIfEmpty)};
//   }
// (found by argument-dependent lookup), and WriteJsonRecord writes it in that order through
// JsonWriter. The one reader over the same table is in the JSON layer, since it brings in
// nlohmann: engine/json/json_record_read.h.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/formats/json_encoder.h"
#include "base/text/shared_text.h"
#include "base/text/shared_text_list.h"
#include "base/time/time.h"

namespace ombrel::base {

// What differs per field, combined with |.
enum JsonRule : unsigned {
  kJsonPlain = 0,
  kOmitIfEmpty = 1u << 0,  // left out when empty (Go's omitempty; an unset optional; a zero time)
  kNeverWritten = 1u << 1,  // read back, never written
  kNeverRead = 1u << 2,     // written, never read back
  kRawJson = 1u << 3,       // a string member (or a map of them) holding encoded JSON; "" is null
  kNullIfEmpty = 1u << 4,   // written as null when empty (Go's nil slice)
  // How engine/json/json_record_read.h reads the field (an absent key or null otherwise leaves it):
  kEmptyIfWrongType = 1u << 5,  // a value of another type leaves it as it is, not refused
  kRequired = 1u << 6,          // an absent key or null is refused
  kNullRefused = 1u << 7,       // null is refused, as a value of another type
};
constexpr JsonRule operator|(JsonRule a, JsonRule b) {
  return static_cast<JsonRule>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

template <typename Record, typename Member>
struct JsonFieldDecl {
  std::string_view key;
  Member Record::*member;
  JsonRule rules;

  constexpr bool Has(JsonRule r) const { return (rules & r) != 0; }
};

template <typename Record, typename Member>
constexpr JsonFieldDecl<Record, Member> JsonKey(std::string_view key, Member Record::*member,
                                                JsonRule rules = kJsonPlain) {
  return {key, member, rules};
}

template <typename T>
constexpr auto JsonFieldsFor() {
  return JsonFieldsOf(static_cast<const T*>(nullptr));
}

// Calls each(field) for every field of a table, in order, while it returns true.
template <typename Fields, typename Each>
constexpr bool ForEachJsonField(const Fields& fields, Each&& each) {
  return std::apply([&](const auto&... f) { return (each(f) && ...); }, fields);
}
// The same over T's declared table.
template <typename T, typename Each>
constexpr bool ForEachJsonField(Each&& each) {
  return ForEachJsonField(JsonFieldsFor<T>(), each);
}

namespace json_record_detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};
template <typename T>
struct IsVariant : std::false_type {};
template <typename... T>
struct IsVariant<std::variant<T...>> : std::true_type {};
}  // namespace json_record_detail

// One value: scalars through the writer, records through their own WriteJson (found by
// argument-dependent lookup), lists and maps element by element, a variant as the value it
// holds (std::monostate as null).
template <typename T>
void WriteJsonValue(JsonWriter& w, const T& v) {
  using namespace json_record_detail;
  if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, SharedText>) {
    w.String(v.view());
  } else if constexpr (std::is_same_v<T, SharedTextList>) {
    w.BeginArray();
    for (std::string_view e : v) w.String(e);
    w.EndArray();
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.Float64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.Float32(v);
  } else if constexpr (std::is_same_v<T, Time>) {
    w.Time(v);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    w.Null();
  } else if constexpr (IsVariant<T>::value) {
    std::visit([&](const auto& held) { WriteJsonValue(w, held); }, v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      WriteJsonValue(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) WriteJsonValue(w, e);
    w.EndArray();
  } else if constexpr (IsStringMap<T>::value) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      WriteJsonValue(w, e);
    }
    w.EndObject();
  } else {
    WriteJson(w, v);
  }
}

// Go's omitempty test for one value; a record type may say what empty is with its own
// JsonIsEmpty (found by argument-dependent lookup).
template <typename T>
bool JsonValueIsEmpty(const T& v) {
  using namespace json_record_detail;
  if constexpr (requires { { JsonIsEmpty(v) } -> std::same_as<bool>; }) {
    return JsonIsEmpty(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, SharedText> ||
                       std::is_same_v<T, SharedTextList> ||
                       IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, Time>) {
    return v.IsZero();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else {
    return false;  // Go leaves no struct out
  }
}

// The record's declared fields as one JSON object, in the declared order, with `given` written
// in place of the record's own value of `member` (none when member is null): a writer can
// encode a shared record with one field changed without copying the record.
template <typename T, typename G>
void WriteJsonRecordWith(JsonWriter& w, const T& v, G T::*member, const G& given) {
  w.BeginObject();
  ForEachJsonField<T>([&](const auto& f) {
    if (f.Has(kNeverWritten)) return true;
    const auto* chosen = &(v.*(f.member));
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*chosen)>, G>) {
      if (member != nullptr && f.member == member) chosen = &given;
    }
    const auto& value = *chosen;
    if (f.Has(kOmitIfEmpty) && JsonValueIsEmpty(value)) return true;
    if (f.Has(kNullIfEmpty) && JsonValueIsEmpty(value)) {
      w.Key(f.key).Null();
      return true;
    }
    using M = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_same_v<M, std::string>) {
      if (f.Has(kRawJson)) {
        w.RawField(f.key, value.empty() ? "null" : value);
        return true;
      }
    } else if constexpr (json_record_detail::IsStringMap<M>::value) {
      if constexpr (std::is_same_v<typename M::mapped_type, std::string>) {
        if (f.Has(kRawJson)) {
          w.Key(f.key).BeginObject();
          for (const auto& [k, raw] : value) w.RawField(k, raw.empty() ? "null" : raw);
          w.EndObject();
          return true;
        }
      }
    }
    w.Key(f.key);
    WriteJsonValue(w, value);
    return true;
  });
  w.EndObject();
}

// The record's declared fields as one JSON object, in the declared order.
template <typename T>
void WriteJsonRecord(JsonWriter& w, const T& v) {
  WriteJsonRecordWith<T, bool>(w, v, nullptr, false);
}

// A declared record (or a list or map of them) as bytes, for codecs whose callers take plain
// bytes: only a number without JSON form (NaN, an infinity) or a time past year 9999 can fail
// the writer, and then this gives "". Codecs whose records can hold those use JsonWriter.
template <typename T>
std::string JsonRecordBytes(const T& v) {
  JsonWriter w;
  if constexpr (requires { JsonFieldsOf(static_cast<const T*>(nullptr)); }) {
    WriteJsonRecord(w, v);
  } else {
    WriteJsonValue(w, v);
  }
  return w.Finish().value_or(std::string{});
}

}  // namespace ombrel::base
