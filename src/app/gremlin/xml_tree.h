// A small generic XML tree for rewriting Joystick Gremlin profiles: element order, attribute
// order and everything a rewrite does not touch survive a read and a write. Lookups and
// attribute operations compare local names only, exactly, and ignore namespaces.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::app {

// How deep elements may nest. Real profiles nest a dozen levels; the limit keeps every walk of
// a tree (reading, copying, searching, writing, destroying) far from the end of the stack, and
// the writer's indentation (four spaces per level) small.
inline constexpr size_t kMaxXMLTreeDepth = 256;

// "XML elements are nested more than 256 deep"
base::Error XMLTreeTooDeep();

// How many nodes (elements and texts) a tree may hold. Real profiles hold a few thousand; each
// node costs a few hundred bytes in memory, so the bound keeps a hostile profile of millions of
// siblings from taking gigabytes before it is refused.
inline constexpr size_t kMaxXMLTreeNodes = 250'000;

// "XML document holds more than 250000 nodes"
base::Error XMLTreeTooLarge();

// The largest profile file read (a few hundred kilobytes is a big real one).
inline constexpr uint64_t kMaxGremlinProfileBytes = 16u << 20;

struct xmlName {
  std::string Space{};  // the prefix as written ("" for none)
  std::string Local{};
};

struct xmlAttr {
  xmlName Name{};
  std::string Value{};
};

struct xmlTreeElement;

// One child: an element (Element set) or a text node (Element null, Text).
struct xmlTreeNode {
  std::unique_ptr<xmlTreeElement> Element{};
  std::string Text{};
};

struct xmlTreeElement {
  xmlName Name{};
  std::vector<xmlAttr> Attr{};
  std::vector<xmlTreeNode> Children{};

  // The first attribute with that local name; "" when none.
  std::string attr(std::string_view name) const;
  // Changes the first attribute of that name in place, else appends one (no namespace).
  void setAttr(std::string_view name, std::string value);
  xmlTreeElement* firstChild(std::string_view name) const;
  std::vector<xmlTreeElement*> children(std::string_view name) const;
  // firstChild, or a new empty element of that name appended last.
  xmlTreeElement* ensureChild(std::string_view name);
  xmlTreeElement* addChild(std::unique_ptr<xmlTreeElement> child);
  // The direct text nodes joined with nothing between them.
  std::string text() const;
  // Replaces every child by one text node.
  void setText(std::string text);
  std::string firstChildText(std::string_view name) const;
  // Every element below this one with that local name, in document order (pre-order).
  std::vector<xmlTreeElement*> descendants(std::string_view name) const;
  std::unique_ptr<xmlTreeElement> clone() const;
};

std::unique_ptr<xmlTreeElement> xmlElem(std::string_view name,
                                        std::vector<std::pair<std::string, std::string>> attrs = {});
std::unique_ptr<xmlTreeElement> xmlTextElem(std::string_view name, std::string text);

// Lenient reading: unknown or malformed entity references stay as written, unquoted attribute
// values are accepted, and a mismatched end tag closes open elements until it matches.
// Trimmed text only; comments, processing instructions and directives are dropped. Errors:
// the reader's own, "unexpected closing tag %s", "empty XML document",
// "unclosed XML element %s", XMLTreeTooDeep() as soon as an element would lie deeper
// than kMaxXMLTreeDepth, and XMLTreeTooLarge() as soon as a node would pass kMaxXMLTreeNodes.
base::Result<std::unique_ptr<xmlTreeElement>> parseXMLTree(std::span<const uint8_t> data);
base::Result<std::unique_ptr<xmlTreeElement>> parseXMLTree(std::string_view data);

// The declaration, a line feed, then the root indented with four spaces per level; elements
// without child elements on one line, never self-closing. A tree deeper than
// kMaxXMLTreeDepth gives XMLTreeTooDeep().
base::Result<std::string> encodeXMLTree(const xmlTreeElement& root);

}  // namespace ombrel::app
