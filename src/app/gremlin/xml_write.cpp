// The indenting writer behind encodeXMLTree.
#include "app/gremlin/xml_tree.h"

namespace ombrel::app {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kIndent = "    ";

void Escape(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\r': out += "&#xD;"; break;
      // In a value, white space other than a space would be normalised by a reader.
      case '\n': out += attribute ? "&#xA;" : "\n"; break;
      case '\t': out += attribute ? "&#x9;" : "\t"; break;
      default: out += c;
    }
  }
}

std::string QualifiedName(const xmlName& name) {
  return name.Space.empty() ? name.Local : name.Space + ":" + name.Local;
}

// Writes an element and everything below it; depth 0 is the root, which follows the
// declaration's line feed directly.
base::Error encodeXMLTreeElement(std::string& out, const xmlTreeElement& e, size_t depth) {
  if (e.Name.Local.empty()) return base::Error::New("xml: start tag with no name");
  if (depth >= kMaxXMLTreeDepth) return XMLTreeTooDeep();
  if (depth > 0) {
    out += '\n';
    for (size_t i = 0; i < depth; ++i) out += kIndent;
  }
  const std::string name = QualifiedName(e.Name);
  out += '<';
  out += name;
  for (const xmlAttr& a : e.Attr) {
    if (a.Name.Local.empty()) continue;
    out += ' ';
    out += QualifiedName(a.Name);
    out += "=\"";
    Escape(out, a.Value, /*attribute=*/true);
    out += '"';
  }
  out += '>';
  bool had_child_element = false;
  for (const xmlTreeNode& n : e.Children) {
    if (n.Element) {
      TRY(encodeXMLTreeElement(out, *n.Element, depth + 1));
      had_child_element = true;
    } else {
      Escape(out, n.Text, /*attribute=*/false);
    }
  }
  if (had_child_element) {
    out += '\n';
    for (size_t i = 0; i < depth; ++i) out += kIndent;
  }
  out += "</";
  out += name;
  out += '>';
  return {};
}

}  // namespace

base::Result<std::string> encodeXMLTree(const xmlTreeElement& root) {
  std::string out(kDeclaration);
  TRY(encodeXMLTreeElement(out, root, 0));
  return out;
}

}  // namespace ombrel::app
