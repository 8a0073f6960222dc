// Raw JSON: checking the syntax of JSON text and splitting objects and arrays into the exact
// texts of their members, for code that edits a document without decoding what it does not
// name. The grammar is RFC 8259's, with texts required to be valid UTF-8 and nesting limited
// to kJsonDepthLimit levels (bounded_json.h), the one bound of every JSON reader but the
// strict control files'; numbers are checked for form only, so any number survives as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/formats/bounded_json.h"

namespace ombrel::base {

enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "bool", "number", "string", "array", "object".
std::string_view JsonKindName(JsonKind kind);

// No error when text, white space around it aside, is exactly one JSON value. Errors read
// "unexpected end of JSON input", "invalid character 'x' looking for beginning of value", ...
Error CheckJsonSyntax(std::string_view text);

// The offset just after the one value that starts at pos (white space before it skipped),
// whatever follows it; errors as CheckJsonSyntax's, with nesting limited to depth_limit levels
// (kJsonDepthLimit unless the caller has a bound of its own).
Result<size_t> JsonValueEnd(std::string_view text, size_t pos, size_t depth_limit = kJsonDepthLimit);

// The kind of one valid value (white space before it allowed).
JsonKind KindOfJson(std::string_view valid);

// The members of an object, in text order with repeats, each value as its exact text without
// the white space around it. text must be one valid JSON object (CheckJsonSyntax first).
std::vector<std::pair<std::string, std::string_view>> SplitJsonObject(std::string_view valid);

// The elements of an array, likewise.
std::vector<std::string_view> SplitJsonArray(std::string_view valid);

// The text a valid string literal stands for (quotes included in the input). Escaped
// surrogates that do not form a pair become U+FFFD.
std::string DecodeJsonString(std::string_view valid_literal);

// The text the body of a string literal (between its quotes, not yet checked) stands for:
// nullopt for an escape JSON does not have, a short or bad \u, or a lone surrogate. The
// body's other bytes are taken as they are.
std::optional<std::string> DecodeJsonStringBody(std::string_view body);

}  // namespace ombrel::base
