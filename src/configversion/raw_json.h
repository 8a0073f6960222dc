// What migration steps work on: a document's raw JSON, decoded only as far as a step names it.
// A raw value is the exact JSON text of one value; an object map is an object decoded into its
// members by name, each value raw. Encoding an object map writes it compactly with its members
// in ascending byte order of their names and every text given the escapes of stored files
// (base's encoder): values carried as raw keep their own inner order.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::configversion {

using RawValue = std::string;
// Of repeated member names the last one wins.
using ObjectMap = std::map<std::string, RawValue>;
// The members of an object in text order, repeats included: how a record reads it.
using MemberList = std::vector<std::pair<std::string, RawValue>>;

// Decoding; raw may have white space around it. A syntax error or a value of another kind fails
// with the decoder's message ("json: cannot unmarshal string into an object").
base::Result<ObjectMap> DecodeObject(std::string_view raw);
// An object, or null giving no members.
base::Result<MemberList> DecodeMembers(std::string_view raw);
// An array, or null giving no elements.
base::Result<std::vector<RawValue>> DecodeArray(std::string_view raw);
// A string, or null giving the empty text.
base::Result<std::string> DecodeString(std::string_view raw);
// A boolean, or null giving false.
base::Result<bool> DecodeBool(std::string_view raw);
// raw is one valid JSON value; the decoder's message otherwise.
base::Error CheckValid(std::string_view raw);

base::Result<std::string> EncodeObject(const ObjectMap& m);
base::Result<std::string> EncodeArray(const std::vector<RawValue>& elements);

// Member names as records match them: equal, or equal after simple case folding.
bool NameMatches(std::string_view name, std::string_view field);
// The raw values of the members a record's field would read, in text order.
std::vector<std::string_view> FieldValues(const MemberList& members, std::string_view field);

// --- The operations of the steps ---

// Empty after leading white space, or exactly null.
bool isJSONNull(std::string_view raw);
bool hasField(const ObjectMap& m, std::string_view name);
// JSON null or the empty string.
bool isJSONEmpty(std::string_view raw);
// False only for an array with at least one element.
bool isJSONEmptyArray(std::string_view raw);
bool isJSONTrue(std::string_view raw);
bool isJSONFalse(std::string_view raw);
bool isJSONZero(std::string_view raw);
// (text, true) for a string member, null giving ""; ("", false) when absent or of another kind.
std::pair<std::string, bool> getStringField(const ObjectMap& m, std::string_view name);
// Sets the member to text when it is absent or isJSONEmpty.
void setStringDefault(ObjectMap& m, std::string_view name, std::string_view text);
// Sets the member to n when it is absent, exactly 0 or exactly null.
void setIntDefault(ObjectMap& m, std::string_view name, int64_t n);
// Sets the member to [] when it is absent or isJSONNull.
void setArrayDefault(ObjectMap& m, std::string_view name);
// The JSON text of a string, a boolean or a list of strings.
std::string mustMarshal(std::string_view text);
std::string mustMarshal(const char* text);
std::string mustMarshal(bool b);
std::string mustMarshal(const std::vector<std::string>& texts);
// A random version-4 UUID from the secure random source.
base::Result<std::string> migrationUUID();

}  // namespace ombrel::configversion
