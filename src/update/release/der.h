// One DER element at a time (strict: definite, minimal lengths), as the signature walks read
// PKCS #7 structures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::update {

struct DerElement {
  int cls = 0;  // 0 universal, 1 application, 2 context-specific, 3 private
  uint32_t tag = 0;
  bool compound = false;
  std::string_view content;
  std::string_view full;
};

struct DerRead {
  DerElement element;
  std::string_view rest;
};

base::Result<DerRead> consumeASN1Value(std::string_view bytes);

// The arcs of an OBJECT IDENTIFIER's full encoding, which must be exactly that one element.
base::Result<std::vector<uint64_t>> decodeObjectIdentifier(std::string_view full);

}  // namespace ombrel::update
