// The one JSON encoder for bytes that feed hashes, revisions, fingerprints and stored files.
// Its output is byte-for-byte what the system's records were first written with (Go's
// encoding/json Marshal and MarshalIndent), so existing files and hashes stay valid:
//  - compact, object members in the order written (declared order for records, ascending
//    byte order for maps: see EncodeJson);
//  - strings: \" \\ \b \f \n \r \t, other bytes below 0x20 as \u00xx; "<", ">", "&" as
//    \u003c \u003e \u0026; U+2028 and U+2029 as \u2028 \u2029; each byte of invalid UTF-8
//    as \ufffd; everything else as it is;
//  - floats in the shortest form that reads back exactly, as a plain decimal, or with an
//    exponent below 1e-6 and from 1e21 on ("1e-7", "1e+21"); NaN and infinities are errors;
//  - times as RFC 3339 text with nanoseconds (FormatRFC3339Nano), the zero time included.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"
#include "base/time/time.h"

namespace ombrel::base {

// Go's `omitempty`: "", 0, false and empty arrays and objects are left out. A time is never
// empty in this sense (Go omits no struct): callers that leave out an unset time test
// IsZero() themselves.
enum class OmitEmpty : bool { kNo = false, kYes = true };
inline constexpr OmitEmpty kOmitEmpty = OmitEmpty::kYes;

// Streaming writer: records are written field by field in their declared key order.
//   JsonWriter w;
//   w.BeginObject().StringField("id", id).StringField("userId", user, kOmitEmpty)
//    .TimeField("createdAt", created).EndObject();
//   std::string bytes = TRY(w.Finish());
// A failure (NaN, a year past 9999, misuse such as a value without a key) is kept and
// reported once by Finish().
class JsonWriter {
 public:
  JsonWriter() = default;
  // Writes after what out already holds (a prefix of the caller's, room reserved), which
  // Finish returns with it.
  explicit JsonWriter(std::string out) : out_(std::move(out)) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);

  JsonWriter& String(std::string_view v);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Float64(double v);
  // Shortest form that reads back as the same float (not double): 0.1f gives "0.1".
  JsonWriter& Float32(float v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  JsonWriter& Time(const base::Time& t);
  // Already encoded JSON (a stored raw value): checked, compacted and given the same
  // escapes of "<", ">", "&", U+2028 and U+2029; its member order is kept.
  JsonWriter& Raw(std::string_view json);
  // A generic value, by the rules of EncodeJson.
  JsonWriter& Value(const nlohmann::json& v);
  JsonWriter& Value(const nlohmann::ordered_json& v);

  // Key and value in one call.
  JsonWriter& StringField(std::string_view key, std::string_view v, OmitEmpty omit = OmitEmpty::kNo);
  JsonWriter& IntField(std::string_view key, int64_t v, OmitEmpty omit = OmitEmpty::kNo);
  JsonWriter& UintField(std::string_view key, uint64_t v, OmitEmpty omit = OmitEmpty::kNo);
  JsonWriter& Float64Field(std::string_view key, double v, OmitEmpty omit = OmitEmpty::kNo);
  JsonWriter& Float32Field(std::string_view key, float v, OmitEmpty omit = OmitEmpty::kNo);
  JsonWriter& BoolField(std::string_view key, bool v, OmitEmpty omit = OmitEmpty::kNo);
  JsonWriter& TimeField(std::string_view key, const base::Time& t);
  // An empty raw value counts as empty for omitempty (Go's RawMessage is a byte slice).
  JsonWriter& RawField(std::string_view key, std::string_view json, OmitEmpty omit = OmitEmpty::kNo);
  JsonWriter& StringArrayField(std::string_view key, const std::vector<std::string>& v,
                               OmitEmpty omit = OmitEmpty::kNo);

  // An array of records: each(writer, element) writes one element.
  template <typename Range, typename Each>
  JsonWriter& ArrayField(std::string_view key, const Range& items, Each&& each,
                         OmitEmpty omit = OmitEmpty::kNo) {
    if (omit == OmitEmpty::kYes && std::empty(items)) return *this;
    Key(key).BeginArray();
    for (const auto& item : items) each(*this, item);
    return EndArray();
  }
  // A map as an object, members in the map's order (ascending for std::map): each(writer,
  // value) writes one value.
  template <typename Map, typename Each>
  JsonWriter& MapField(std::string_view key, const Map& m, Each&& each,
                       OmitEmpty omit = OmitEmpty::kNo) {
    if (omit == OmitEmpty::kYes && std::empty(m)) return *this;
    Key(key).BeginObject();
    for (const auto& [k, v] : m) each(Key(k), v);
    return EndObject();
  }
  // A nested record: fill(writer) writes its fields.
  template <typename Fill>
  JsonWriter& ObjectField(std::string_view key, Fill&& fill) {
    Key(key).BeginObject();
    fill(*this);
    return EndObject();
  }

  // For output too large to hold whole: before a value, once the bytes not yet handed over
  // reach bytes, they go to spill (which may change them in place) and are dropped, so Finish
  // returns only what came after the last hand-over. A failure of spill is the writer's.
  using Spill = std::function<Error(std::string& bytes)>;
  void SpillEvery(size_t bytes, Spill spill);

  // The encoded bytes, or the first failure; also fails while an array or object is open
  // or when nothing was written.
  Result<std::string> Finish();

 private:
  struct Frame {
    bool object;
    bool empty = true;
  };
  bool BeforeValue();
  void SetError(Error err);
  template <typename J>
  void WriteGeneric(const J& v);  // defined and used in the .cpp only

  void SpillNow();

  std::string out_;
  size_t spill_at_ = SIZE_MAX;
  Spill spill_;
  std::vector<Frame> stack_;
  bool key_pending_ = false;
  bool wrote_root_ = false;
  Error err_;
};

// Element writers for ArrayField and MapField.
inline void WriteString(JsonWriter& w, const std::string& v) { w.String(v); }
inline void WriteInt(JsonWriter& w, int64_t v) { w.Int(v); }

// A generic value. Objects of nlohmann::json come out in ascending byte order of their keys
// (how maps are encoded); those of ordered_json in insertion order (records built in their
// declared order). Integers stay integers, other numbers follow the float rule.
Result<std::string> EncodeJson(const nlohmann::json& v);
Result<std::string> EncodeJson(const nlohmann::ordered_json& v);

// MarshalIndent: each element of an object or array on its own line, which starts with
// prefix and one indent per level; ": " after keys; empty arrays and objects stay "[]" and
// "{}"; the first line has neither prefix nor indent, and there is no final line break.
Result<std::string> EncodeJsonIndent(const nlohmann::json& v, std::string_view prefix,
                                     std::string_view indent);
Result<std::string> EncodeJsonIndent(const nlohmann::ordered_json& v, std::string_view prefix,
                                     std::string_view indent);
// The same layout for compact JSON produced by this encoder (JsonWriter::Finish).
std::string IndentJson(std::string_view compact, std::string_view prefix, std::string_view indent);

}  // namespace ombrel::base
