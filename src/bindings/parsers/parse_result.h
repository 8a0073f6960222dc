// What passes between the binding service and the parsers, and the answer to a parse request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bindings/binding_model.h"

namespace ombrel::bindings {

using CategoryCounts = std::map<std::string, int64_t>;

// Handed to a parser; never serialised.
struct ParseOptions {
  std::string GameID{};
  // Empty or "all": the whole file; "keyboard", "mouse", "vjoy": one part (trimmed, any case).
  std::string InputType{};
};

// One input-type part of a parsed file.
struct ParsePart {
  std::string InputType{};     // "inputType": "keyboard", "mouse" or "vjoy"
  std::string Label{};         // "label"
  int64_t ActionCount = 0;     // "actionCount"
  CategoryCounts Categories{};  // "categories", left out when empty
};

struct ParseResult {
  int64_t ActionCount = 0;                    // "actionCount"
  std::optional<CategoryCounts> Categories{};  // "categories": null in a result that only carries an error
  std::string Format{};                       // "format": "xml", "ini", "json", "yaml" or "unknown"
  std::string ParserType{};                   // "parserType": "built-in" or "llm"
  std::string PreviewID{};                    // "previewId", left out when empty
  std::vector<ParsePart> Parts{};             // "parts", left out when empty
  std::vector<std::string> Warnings{};        // "warnings", left out when empty
  std::string Error{};                        // "error", left out when empty
  BindingMap Bindings{};                      // in process only, never written
};

void WriteJson(base::JsonWriter& w, const ParsePart& v);
void WriteJson(base::JsonWriter& w, const ParseResult& v);

}  // namespace ombrel::bindings
