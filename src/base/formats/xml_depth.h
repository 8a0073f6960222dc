// The nesting limit of every XML document read from outside through pugixml. Its parser keeps
// its own stack, but the code that walks and rewrites the tree need not care how deep it is
// when it is never deep. Header-only: for the packages that link pugixml.
#pragma once

#include <cstddef>

#include <pugixml.hpp>

#include "base/errors/error.h"
#include "base/formats/nesting_refusal.h"

namespace ombrel::base {

// Elements inside one another; no file we read comes near it.
inline constexpr size_t kXmlDepthLimit = 256;

// "XML nesting deeper than 256 levels" when the document's nodes nest deeper than limit;
// a walk with no recursion.
inline Error CheckXmlDepth(const pugi::xml_document& doc, size_t limit = kXmlDepthLimit) {
  size_t depth = 1;  // of n: the document's own children are the first level
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (pugi::xml_node child = n.first_child()) {
      if (++depth > limit) return RefusedNesting(Error::Format("XML nesting deeper than {} levels", limit));
      n = child;
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      if (n == doc) return {};
      --depth;
    }
    if (n) n = n.next_sibling();
  }
  return {};
}

}  // namespace ombrel::base
