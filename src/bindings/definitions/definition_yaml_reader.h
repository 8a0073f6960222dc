// Strict reading of an action-definition document from YAML: every key must be a field of the
// document, an action or a default key, no mapping repeats a key, and every value has its
// field's kind. Anchors are allowed, aliases are not (a document never needs them, and
// refusing them keeps expansion bombs out).
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"

namespace ombrel::bindings {

// The cause when the text holds no document at all (empty, or only comments).
extern const base::Error kYamlEndOfInput;

// Decodes the first document of text. With only_document given, it is set to whether nothing
// but the end of input follows that document (a second document, or content that does not
// parse, makes it false); without it, what follows is not looked at.
base::Result<ActionDefaultMap> decodeDefinitionYAML(std::string_view text,
                                                    bool* only_document = nullptr);

}  // namespace ombrel::bindings
