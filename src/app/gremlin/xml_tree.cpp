#include "app/gremlin/xml_tree.h"

#include <functional>

namespace ombrel::app {

base::Error XMLTreeTooDeep() {
  return base::Error::Format("XML elements are nested more than {} deep", kMaxXMLTreeDepth);
}

base::Error XMLTreeTooLarge() {
  return base::Error::Format("XML document holds more than {} nodes", kMaxXMLTreeNodes);
}

std::string xmlTreeElement::attr(std::string_view name) const {
  for (const xmlAttr& a : Attr) {
    if (a.Name.Local == name) return a.Value;
  }
  return "";
}

void xmlTreeElement::setAttr(std::string_view name, std::string value) {
  for (xmlAttr& a : Attr) {
    if (a.Name.Local == name) {
      a.Value = std::move(value);
      return;
    }
  }
  Attr.push_back(xmlAttr{xmlName{"", std::string(name)}, std::move(value)});
}

xmlTreeElement* xmlTreeElement::firstChild(std::string_view name) const {
  for (const xmlTreeNode& n : Children) {
    if (n.Element && n.Element->Name.Local == name) return n.Element.get();
  }
  return nullptr;
}

std::vector<xmlTreeElement*> xmlTreeElement::children(std::string_view name) const {
  std::vector<xmlTreeElement*> out;
  for (const xmlTreeNode& n : Children) {
    if (n.Element && n.Element->Name.Local == name) out.push_back(n.Element.get());
  }
  return out;
}

xmlTreeElement* xmlTreeElement::ensureChild(std::string_view name) {
  if (xmlTreeElement* found = firstChild(name)) return found;
  return addChild(xmlElem(name));
}

xmlTreeElement* xmlTreeElement::addChild(std::unique_ptr<xmlTreeElement> child) {
  xmlTreeElement* raw = child.get();
  Children.push_back(xmlTreeNode{std::move(child), ""});
  return raw;
}

std::string xmlTreeElement::text() const {
  std::string out;
  for (const xmlTreeNode& n : Children) {
    if (!n.Element) out += n.Text;
  }
  return out;
}

void xmlTreeElement::setText(std::string text) {
  Children.clear();
  Children.push_back(xmlTreeNode{nullptr, std::move(text)});
}

std::string xmlTreeElement::firstChildText(std::string_view name) const {
  const xmlTreeElement* child = firstChild(name);
  return child ? child->text() : "";
}

std::vector<xmlTreeElement*> xmlTreeElement::descendants(std::string_view name) const {
  std::vector<xmlTreeElement*> out;
  std::function<void(const xmlTreeElement&)> walk = [&](const xmlTreeElement& e) {
    for (const xmlTreeNode& n : e.Children) {
      if (!n.Element) continue;
      if (n.Element->Name.Local == name) out.push_back(n.Element.get());
      walk(*n.Element);
    }
  };
  walk(*this);
  return out;
}

std::unique_ptr<xmlTreeElement> xmlTreeElement::clone() const {
  auto copy = std::make_unique<xmlTreeElement>();
  copy->Name = Name;
  copy->Attr = Attr;
  for (const xmlTreeNode& n : Children) {
    copy->Children.push_back(xmlTreeNode{n.Element ? n.Element->clone() : nullptr, n.Text});
  }
  return copy;
}

std::unique_ptr<xmlTreeElement> xmlElem(std::string_view name,
                                        std::vector<std::pair<std::string, std::string>> attrs) {
  auto e = std::make_unique<xmlTreeElement>();
  e->Name.Local = std::string(name);
  for (auto& [k, v] : attrs) e->Attr.push_back(xmlAttr{xmlName{"", std::move(k)}, std::move(v)});
  return e;
}

std::unique_ptr<xmlTreeElement> xmlTextElem(std::string_view name, std::string text) {
  auto e = xmlElem(name);
  e->setText(std::move(text));
  return e;
}

}  // namespace ombrel::app
