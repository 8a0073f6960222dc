// Text encodings of byte strings: base64 (RFC 4648, standard and URL-safe alphabets, padded or
// raw) and hexadecimal. Bytes travel in std::string, as everywhere in base.
//
// Decoders refuse characters outside the alphabet, misplaced or missing padding, and impossible
// lengths. Like the decoders the service side uses, they skip CR and LF in base64 text and accept
// non-zero bits after the last full byte.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::base {

// Standard alphabet, padded with "=".
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), padded with "=".
std::string Base64UrlEncode(std::string_view bytes);
Result<std::string> Base64UrlDecode(std::string_view text);

// URL-safe alphabet without padding (as in JWTs and PKCE); "=" is refused.
std::string Base64RawUrlEncode(std::string_view bytes);
Result<std::string> Base64RawUrlDecode(std::string_view text);

// Lower-case hexadecimal; the decoder accepts either case and refuses odd lengths.
std::string HexEncode(std::string_view bytes);
Result<std::string> HexDecode(std::string_view text);

}  // namespace ombrel::base
