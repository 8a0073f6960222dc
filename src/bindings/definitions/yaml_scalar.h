// How a plain YAML scalar resolves (the YAML 1.2 core schema), shared by the strict reader and
// the writer, which quotes any text that would otherwise read back as something else.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrel::bindings {

enum class YamlScalarKind { kNull, kBool, kInt, kFloat, kString };

YamlScalarKind resolvePlainScalar(std::string_view text);

// A core-schema integer (decimal with an optional sign, 0x, 0o, 0b); none when the text is not
// one or does not fit in 64 bits.
std::optional<int64_t> parseYamlInt(std::string_view text);

// A plain scalar that reads as a timestamp: a date (YYYY-M-D, one or two digits for month and
// day) alone or followed by a time after "T", "t" or white space.
bool looksLikeYamlTimestamp(std::string_view text);

// true, True, TRUE, false, False, FALSE; none otherwise.
std::optional<bool> parseYamlBool(std::string_view text);

}  // namespace ombrel::bindings
