// The lenient token reader behind parseXMLTree. Profiles written by hand or by older tools are
// not always well-formed, so the reader keeps going where a strict one would stop: entities it
// does not know stay as written, attribute values may lack quotes, and an end tag closes open
// elements until it finds its own.
#include <cctype>
#include <charconv>
#include <optional>

#include "app/gremlin/xml_tree.h"
#include "base/formats/nesting_refusal.h"
#include "base/text/winpath.h"

namespace ombrel::app {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameChar(char c) {
  return !IsSpace(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' &&
         c != '?' && c != '!';
}

std::string_view TrimXMLSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One entity reference (text after '&' up to ';'), or nothing when it is not one we decode.
std::optional<uint32_t> DecodeEntity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  int base = 10;
  std::string_view digits = name.substr(1);
  if (digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  uint32_t cp = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// Entities decoded, CR LF and lone CR turned into LF.
std::string DecodeText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '&') {
      size_t semi = raw.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 12) {
        if (std::optional<uint32_t> cp = DecodeEntity(raw.substr(i + 1, semi - i - 1))) {
          AppendUTF8(out, *cp);
          i = semi;
          continue;
        }
      }
    }
    out += c;
  }
  return out;
}

xmlName SplitName(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) {
    return xmlName{"", std::string(name)};
  }
  return xmlName{std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

base::Error SyntaxError(std::string_view what) {
  return base::Error::New("XML syntax error: " + std::string(what));
}

class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view data) : d_(data) {}

  base::Result<std::unique_ptr<xmlTreeElement>> Run() {
    while (i_ < d_.size()) {
      if (d_[i_] != '<') {
        size_t lt = d_.find('<', i_);
        if (lt == std::string_view::npos) lt = d_.size();
        TRY(Text(DecodeText(d_.substr(i_, lt - i_))));
        i_ = lt;
        continue;
      }
      TRY(Markup());
    }
    if (!root_) return base::Failf("empty XML document");
    if (!open_.empty()) return base::Failf("unclosed XML element {}", open_.back()->Name.Local);
    return std::move(root_);
  }

 private:
  bool StartsWith(std::string_view s) const { return d_.substr(i_).starts_with(s); }

  // Moves past the next occurrence of end; false when there is none.
  bool SkipPast(std::string_view end) {
    size_t at = d_.find(end, i_);
    if (at == std::string_view::npos) return false;
    i_ = at + end.size();
    return true;
  }

  void SkipSpace() {
    while (i_ < d_.size() && IsSpace(d_[i_])) ++i_;
  }

  std::string_view ReadName() {
    size_t start = i_;
    while (i_ < d_.size() && IsNameChar(d_[i_])) ++i_;
    return d_.substr(start, i_ - start);
  }

  base::Error Text(std::string text) {
    if (open_.empty()) return {};  // outside every element
    std::string_view trimmed = TrimXMLSpace(text);
    if (trimmed.empty()) return {};
    if (++nodes_ > kMaxXMLTreeNodes) return XMLTreeTooLarge();
    open_.back()->Children.push_back(xmlTreeNode{nullptr, std::string(trimmed)});
    return {};
  }

  base::Error Markup() {
    if (StartsWith("<?")) return ProcessingInstruction();
    if (StartsWith("<!--")) {
      i_ += 4;
      if (!SkipPast("-->")) return SyntaxError("unexpected EOF in comment");
      return {};
    }
    if (StartsWith("<![CDATA[")) {
      i_ += 9;
      size_t end = d_.find("]]>", i_);
      if (end == std::string_view::npos) return SyntaxError("unexpected EOF in CDATA section");
      TRY(Text(std::string(d_.substr(i_, end - i_))));
      i_ = end + 3;
      return {};
    }
    if (StartsWith("<!")) return Directive();
    if (StartsWith("</")) return EndTag();
    return StartTag();
  }

  base::Error ProcessingInstruction() {
    i_ += 2;
    size_t start = i_;
    if (!SkipPast("?>")) return SyntaxError("unexpected EOF in processing instruction");
    std::string_view body = d_.substr(start, i_ - 2 - start);
    size_t target_end = 0;
    while (target_end < body.size() && !IsSpace(body[target_end])) ++target_end;
    if (body.substr(0, target_end) != "xml") return {};
    // The declaration's encoding: only UTF-8 is read.
    size_t enc = body.find("encoding");
    if (enc == std::string_view::npos) return {};
    size_t q = body.find_first_of("\"'", enc);
    if (q == std::string_view::npos) return {};
    size_t q_end = body.find(body[q], q + 1);
    if (q_end == std::string_view::npos) return {};
    std::string_view value = body.substr(q + 1, q_end - q - 1);
    if (!base::winpath::EqualFold(value, "utf-8")) {
      return base::Error::New("xml: encoding \"" + std::string(value) + "\" is not supported");
    }
    return {};
  }

  // <!DOCTYPE ...> and the like, with a bracketed internal subset and quoted parts.
  base::Error Directive() {
    i_ += 2;
    int depth = 1;
    char quote = 0;
    while (i_ < d_.size()) {
      char c = d_[i_++];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        ++depth;
      } else if (c == '>' && --depth == 0) {
        return {};
      }
    }
    return SyntaxError("unexpected EOF in directive");
  }

  base::Error EndTag() {
    i_ += 2;
    std::string_view raw = ReadName();
    if (raw.empty()) return SyntaxError("expected element name after </");
    size_t gt = d_.find('>', i_);
    if (gt == std::string_view::npos) return SyntaxError("unexpected EOF in end tag");
    i_ = gt + 1;
    xmlName name = SplitName(raw);
    // Pop until the matching element; running out of open elements is the error.
    while (!open_.empty()) {
      bool match = open_.back()->Name.Local == name.Local;
      open_.pop_back();
      if (match) return {};
    }
    return base::Error::New("unexpected closing tag " + name.Local);
  }

  base::Error StartTag() {
    ++i_;
    std::string_view raw = ReadName();
    if (raw.empty()) return SyntaxError("expected element name after <");
    if (open_.size() >= kMaxXMLTreeDepth) return base::RefusedNesting(XMLTreeTooDeep());
    if (++nodes_ > kMaxXMLTreeNodes) return XMLTreeTooLarge();
    auto element = std::make_unique<xmlTreeElement>();
    element->Name = SplitName(raw);
    bool self_closing = false;
    for (;;) {
      SkipSpace();
      if (i_ >= d_.size()) return SyntaxError("unexpected EOF in start tag");
      if (StartsWith("/>")) {
        i_ += 2;
        self_closing = true;
        break;
      }
      if (d_[i_] == '>') {
        ++i_;
        break;
      }
      std::string_view attr_name = ReadName();
      if (attr_name.empty()) {
        ++i_;  // a stray character inside the tag
        continue;
      }
      SkipSpace();
      std::string value;
      if (i_ < d_.size() && d_[i_] == '=') {
        ++i_;
        SkipSpace();
        if (i_ < d_.size() && (d_[i_] == '"' || d_[i_] == '\'')) {
          char q = d_[i_++];
          size_t end = d_.find(q, i_);
          if (end == std::string_view::npos) return SyntaxError("unexpected EOF in attribute value");
          value = DecodeText(d_.substr(i_, end - i_));
          i_ = end + 1;
        } else {
          size_t start = i_;
          while (i_ < d_.size() && !IsSpace(d_[i_]) && d_[i_] != '>') ++i_;
          value = DecodeText(d_.substr(start, i_ - start));
        }
      } else {
        value = std::string(SplitName(attr_name).Local);  // an attribute without a value
      }
      element->Attr.push_back(xmlAttr{SplitName(attr_name), std::move(value)});
    }
    xmlTreeElement* raw_element = element.get();
    if (!open_.empty()) {
      open_.back()->addChild(std::move(element));
    } else {
      root_ = std::move(element);
    }
    if (!self_closing) open_.push_back(raw_element);
    return {};
  }

  std::string_view d_;
  size_t i_ = 0;
  std::unique_ptr<xmlTreeElement> root_;
  std::vector<xmlTreeElement*> open_;
  size_t nodes_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<xmlTreeElement>> parseXMLTree(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  return TreeBuilder(data).Run();
}

base::Result<std::unique_ptr<xmlTreeElement>> parseXMLTree(std::span<const uint8_t> data) {
  return parseXMLTree(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace ombrel::app
