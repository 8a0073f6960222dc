#include "gamepack/strict_content.h"

#include <charconv>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/formats/nesting_refusal.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/formats/yaml_events.h"
#include "bindings/definitions/yaml_scalar.h"

namespace ombrel::gamepack {
namespace {

using base::Error;
using base::Result;
using bindings::ActionDefaultMap;
using bindings::DefaultActionDef;
using bindings::DefaultKeyBinding;

// One value of the input, JSON and YAML alike. Mapping children alternate key and value.
struct Node {
  enum class Kind { kNull, kBool, kInt, kFloat, kText, kOther, kSequence, kMapping, kAlias };
  Kind kind = Kind::kNull;
  std::string text{};  // scalar text (numbers as written)
  bool anchored = false;
  std::vector<Node> children{};
};

const Error kExcessiveNesting = Error::New("content contains excessive nesting");

// Every \uD800-\uDBFF escape must be followed at once by a \uDC00-\uDFFF escape, and no low
// surrogate escape may stand alone.
bool surrogatesPaired(std::string_view s) {
  auto hex = [&](size_t at, unsigned& out) {
    if (at + 4 > s.size()) return false;
    auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + 4, out, 16);
    return ec == std::errc() && p == s.data() + at + 4;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') continue;
    if (i + 1 >= s.size()) return true;  // left to the JSON check
    if (s[i + 1] != 'u') {
      ++i;
      continue;
    }
    unsigned cp = 0;
    if (!hex(i + 2, cp)) return true;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low = 0;
      if (i + 7 >= s.size() || s[i + 6] != '\\' || s[i + 7] != 'u' || !hex(i + 8, low) ||
          low < 0xDC00 || low > 0xDFFF)
        return false;
      i += 11;
      continue;
    }
    i += 5;
  }
  return true;
}

// Builds the node tree from the JSON parser's events, failing past the nesting limit.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root{};
  Error err{};

  bool null() override { return Scalar(Node::Kind::kNull, ""); }
  bool boolean(bool v) override { return Scalar(Node::Kind::kBool, v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override {
    return Scalar(Node::Kind::kInt, std::to_string(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Scalar(Node::Kind::kInt, std::to_string(v));
  }
  bool number_float(number_float_t, const string_t& s) override {
    const bool fl = s.find_first_of(".eE") != std::string::npos;
    return Scalar(fl ? Node::Kind::kFloat : Node::Kind::kInt, s);
  }
  bool string(string_t& v) override { return Scalar(Node::Kind::kText, v); }
  bool binary(binary_t&) override { return Fail(Error::New("unsupported JSON token")); }
  bool start_object(std::size_t) override { return Open(Node::Kind::kMapping); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Node::Kind::kSequence); }
  bool end_array() override { return Close(); }
  bool key(string_t& v) override { return Scalar(Node::Kind::kText, v); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return Fail(Error::New(e.what()));
  }

 private:
  std::vector<Node*> stack_{};
  bool started_ = false;

  // Depth of the next token: the top value is 0, and every array element, object key and
  // object value is one deeper than its container.
  int NextDepth() const { return static_cast<int>(stack_.size()); }
  bool Fail(Error e) {
    if (!err) err = std::move(e);
    return false;
  }
  Node* Place(Node n) {
    if (stack_.empty()) {
      root = std::move(n);
      started_ = true;
      return &root;
    }
    stack_.back()->children.push_back(std::move(n));
    return &stack_.back()->children.back();
  }
  bool Scalar(Node::Kind kind, std::string text) {
    if (NextDepth() > kMaxContentDepth) return Fail(base::RefusedNesting(kExcessiveNesting));
    Place(Node{kind, std::move(text)});
    return true;
  }
  bool Open(Node::Kind kind) {
    if (NextDepth() > kMaxContentDepth) return Fail(base::RefusedNesting(kExcessiveNesting));
    stack_.push_back(Place(Node{kind}));
    return true;
  }
  bool Close() {
    if (stack_.empty()) return Fail(Error::New("unexpected JSON delimiter"));
    stack_.pop_back();
    return true;
  }
};

Result<Node> jsonTree(std::string_view in) {
  if (!nlohmann::json::accept(in) || !surrogatesPaired(in))
    return base::Fail(Error::New("invalid JSON content"));
  TreeBuilder b;
  nlohmann::json::sax_parse(in, &b);
  if (b.err) {
    if (b.err == kExcessiveNesting) return base::Fail(b.err);
    return base::Fail(base::Wrap(b.err, "decode JSON content"));
  }
  return std::move(b.root);
}

using YamlEvents = base::YamlEventStream;

std::string tagOf(const unsigned char* tag) {
  return tag ? std::string(reinterpret_cast<const char*>(tag)) : std::string();
}

Node::Kind plainKind(std::string_view text) {
  using bindings::YamlScalarKind;
  switch (bindings::resolvePlainScalar(text)) {
    case YamlScalarKind::kNull: return Node::Kind::kNull;
    case YamlScalarKind::kBool: return Node::Kind::kBool;
    case YamlScalarKind::kInt: return Node::Kind::kInt;
    case YamlScalarKind::kFloat: return Node::Kind::kFloat;
    case YamlScalarKind::kString: break;
  }
  // Dates and times read as timestamps, not text.
  return bindings::looksLikeYamlTimestamp(text) ? Node::Kind::kOther : Node::Kind::kText;
}

Node::Kind taggedKind(const std::string& tag) {
  if (tag == "tag:yaml.org,2002:str") return Node::Kind::kText;
  if (tag == "tag:yaml.org,2002:int") return Node::Kind::kInt;
  if (tag == "tag:yaml.org,2002:bool") return Node::Kind::kBool;
  if (tag == "tag:yaml.org,2002:float") return Node::Kind::kFloat;
  if (tag == "tag:yaml.org,2002:null") return Node::Kind::kNull;
  return Node::Kind::kOther;
}

// Reads one node whose first event is current, at depth (the top value is 0), failing past
// the nesting limit as the JSON side does.
Result<Node> yamlNode(YamlEvents& ev, int depth) {
  if (depth > kMaxContentDepth) return base::Fail(base::RefusedNesting(kExcessiveNesting));
  const yaml_event_t& e = ev.event();
  switch (e.type) {
    case YAML_ALIAS_EVENT: return Node{Node::Kind::kAlias};
    case YAML_SCALAR_EVENT: {
      Node n;
      n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
      n.anchored = e.data.scalar.anchor != nullptr;
      const std::string tag = tagOf(e.data.scalar.tag);
      if (!tag.empty() && tag != "!") {
        n.kind = taggedKind(tag);
      } else if (e.data.scalar.plain_implicit && e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE) {
        n.kind = plainKind(n.text);
      } else {
        n.kind = Node::Kind::kText;
      }
      return n;
    }
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT: {
      const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
      Node n{seq ? Node::Kind::kSequence : Node::Kind::kMapping};
      n.anchored = (seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor) != nullptr;
      const std::string tag =
          tagOf(seq ? e.data.sequence_start.tag : e.data.mapping_start.tag);
      if (!tag.empty() && tag != (seq ? "tag:yaml.org,2002:seq" : "tag:yaml.org,2002:map"))
        n.kind = Node::Kind::kOther;
      const yaml_event_type_t end = seq ? YAML_SEQUENCE_END_EVENT : YAML_MAPPING_END_EVENT;
      for (;;) {
        TRY(ev.Next());
        if (ev.event().type == end) break;
        n.children.push_back(TRY(yamlNode(ev, depth + 1)));
      }
      return n;
    }
    default: return base::Failf("unexpected YAML event");
  }
}

Result<Node> yamlTree(std::string_view in) {
  YamlEvents ev(in);
  auto read = [&]() -> Result<Node> {
    TRY(ev.Next());  // stream start
    TRY(ev.Next());
    if (ev.event().type == YAML_STREAM_END_EVENT) return base::Failf("EOF");
    if (ev.event().type != YAML_DOCUMENT_START_EVENT) return base::Failf("unexpected YAML event");
    TRY(ev.Next());
    if (ev.event().type == YAML_DOCUMENT_END_EVENT) return base::Failf("content requires one object");
    Node root = TRY(yamlNode(ev, 0));
    TRY(ev.Next());
    if (ev.event().type != YAML_DOCUMENT_END_EVENT) return base::Failf("content requires one object");
    return root;
  };
  auto root = read();
  if (!root && root.error() == kExcessiveNesting) return root;
  if (!root) return base::Fail(base::Wrap(root.error(), "decode content"));
  // Whatever follows the first document, even a broken one, is a second document.
  if (ev.Next() || ev.event().type != YAML_STREAM_END_EVENT)
    return base::Failf("content requires exactly one document");
  return root;
}

// ---- Checking the tree against a record type, and building the record.

const char* kAliasNullNesting = "content contains alias, null or excessive nesting";

Error checkValue(const Node& n, int depth) {
  if (depth > kMaxContentDepth || n.kind == Node::Kind::kAlias || n.anchored ||
      n.kind == Node::Kind::kNull)
    return Error::New(kAliasNullNesting);
  return {};
}

Result<bool> readBool(const Node& n, int depth) {
  TRY(checkValue(n, depth));
  if (n.kind != Node::Kind::kBool) return base::Failf("expected bool value");
  if (auto b = bindings::parseYamlBool(n.text)) return *b;
  return base::Failf("expected bool value");
}

Result<int64_t> readInt(const Node& n, int depth) {
  TRY(checkValue(n, depth));
  if (n.kind == Node::Kind::kInt) {
    if (auto v = bindings::parseYamlInt(n.text)) return *v;
  }
  return base::Failf("expected int value");
}

Result<std::string> readText(const Node& n, int depth) {
  TRY(checkValue(n, depth));
  if (n.kind != Node::Kind::kText) return base::Failf("expected string value");
  return n.text;
}

template <typename T, typename Each>
Result<std::vector<T>> readList(const Node& n, int depth, Each&& each) {
  TRY(checkValue(n, depth));
  if (n.kind != Node::Kind::kSequence) return base::Failf("expected array");
  std::vector<T> out;
  out.reserve(n.children.size());
  for (const Node& c : n.children) out.push_back(TRY(each(c, depth + 1)));
  return out;
}

Result<std::vector<std::string>> readTextList(const Node& n, int depth) {
  return readList<std::string>(n, depth, readText);
}

// Walks a mapping's members: field(key, value node) reads one member and returns whether the
// key is known. Unknown and repeated keys fail; a member's failure gets its key in front.
template <typename Field>
Error readRecord(const Node& n, int depth, std::initializer_list<std::string_view> required,
                 Field&& field) {
  TRY(checkValue(n, depth));
  if (n.kind != Node::Kind::kMapping) return Error::New("expected object");
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
    const Node& k = n.children[i];
    if (k.kind != Node::Kind::kText || k.anchored) return Error::New("object keys must be strings");
    if (seen.contains(k.text)) return Error::Format("duplicate content field {}", base::Quote(k.text));
    Result<bool> known = field(k.text, n.children[i + 1], depth + 1);
    if (!known) return base::Wrap(known.error(), k.text);
    if (!*known) return Error::Format("unknown content field {}", base::Quote(k.text));
    seen.insert(k.text);
  }
  for (std::string_view r : required) {
    if (!seen.contains(r)) return Error::Format("missing required content field {}", base::Quote(r));
  }
  return {};
}

Result<DefaultKeyBinding> readDefaultKey(const Node& n, int depth) {
  DefaultKeyBinding v;
  TRY(readRecord(n, depth, {}, [&](std::string_view k, const Node& c, int d) -> Result<bool> {
    if (k == "key") v.Key = TRY(readText(c, d));
    else if (k == "modifiers") v.Modifiers = TRY(readTextList(c, d));
    else if (k == "type") v.Type = TRY(readText(c, d));
    else if (k == "button") v.Button = TRY(readInt(c, d));
    else if (k == "device_id") v.DeviceID = TRY(readInt(c, d));
    else if (k == "axis") v.Axis = TRY(readText(c, d));
    else if (k == "activation_mode") v.ActivationMode = TRY(readText(c, d));
    else if (k == "hold_duration") v.HoldDuration = TRY(readInt(c, d));
    else if (k == "double_tap") v.DoubleTap = TRY(readBool(c, d));
    else return false;
    return true;
  }));
  return v;
}

Result<std::map<std::string, std::string>> readTextMap(const Node& n, int depth) {
  TRY(checkValue(n, depth));
  if (n.kind != Node::Kind::kMapping) return base::Failf("expected object");
  std::map<std::string, std::string> out;
  for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
    const Node& k = n.children[i];
    if (k.kind != Node::Kind::kText || k.anchored) return base::Failf("object keys must be strings");
    if (out.contains(k.text))
      return base::Fail(Error::Format("duplicate content field {}", base::Quote(k.text)));
    auto v = readText(n.children[i + 1], depth + 1);
    if (!v) return base::Fail(base::Wrap(v.error(), k.text));
    out.emplace(k.text, std::move(*v));
  }
  return out;
}

Result<DefaultActionDef> readAction(const Node& n, int depth) {
  DefaultActionDef v;
  TRY(readRecord(n, depth, {"id", "description", "category"},
                 [&](std::string_view k, const Node& c, int d) -> Result<bool> {
    if (k == "id") v.ID = TRY(readText(c, d));
    else if (k == "type") v.Type = TRY(readText(c, d));
    else if (k == "actions") v.Actions = TRY(readTextList(c, d));
    else if (k == "inter_action_delay_ms") v.InterActionDelayMs = TRY(readInt(c, d));
    else if (k == "translations") v.Translations = TRY(readTextMap(c, d));
    else if (k == "description") v.Description = TRY(readText(c, d));
    else if (k == "category") v.Category = TRY(readText(c, d));
    else if (k == "successiveCalls") v.SuccessiveCalls = TRY(readText(c, d));
    else if (k == "default_key") v.DefaultKey = TRY(readDefaultKey(c, d));
    else return false;
    return true;
  }));
  return v;
}

Result<ActionDefaultMap> readDefinition(const Node& n, int depth) {
  ActionDefaultMap v;
  TRY(readRecord(n, depth, {"schema_version", "actions"},
                 [&](std::string_view k, const Node& c, int d) -> Result<bool> {
    if (k == "schema_version") v.SchemaVersion = TRY(readInt(c, d));
    else if (k == "game") v.Game = TRY(readText(c, d));
    else if (k == "game_version") v.GameVersion = TRY(readText(c, d));
    else if (k == "actions") v.Actions = TRY(readList<DefaultActionDef>(c, d, readAction));
    else return false;
    return true;
  }));
  return v;
}

Result<TerminologyEntry> readTerm(const Node& n, int depth) {
  TerminologyEntry v;
  TRY(readRecord(n, depth, {"term", "meaning"},
                 [&](std::string_view k, const Node& c, int d) -> Result<bool> {
    if (k == "term") v.Term = TRY(readText(c, d));
    else if (k == "meaning") v.Meaning = TRY(readText(c, d));
    else return false;
    return true;
  }));
  return v;
}

Result<Pack> readPack(const Node& n, int depth) {
  Pack v;
  TRY(readRecord(n, depth,
                 {"schemaVersion", "name", "targetGame", "gameVersion", "description",
                  "playerActivity", "terminology", "suggestedWakeWord", "defaultConfirmActions",
                  "definition"},
                 [&](std::string_view k, const Node& c, int d) -> Result<bool> {
    if (k == "schemaVersion") v.SchemaVersion = TRY(readInt(c, d));
    else if (k == "name") v.Name = TRY(readText(c, d));
    else if (k == "targetGame") v.TargetGame = TRY(readText(c, d));
    else if (k == "gameVersion") v.GameVersion = TRY(readText(c, d));
    else if (k == "description") v.Description = TRY(readText(c, d));
    else if (k == "playerActivity") v.PlayerActivity = TRY(readText(c, d));
    else if (k == "terminology") v.Terminology = TRY(readList<TerminologyEntry>(c, d, readTerm));
    else if (k == "suggestedWakeWord") v.SuggestedWakeWord = TRY(readText(c, d));
    else if (k == "defaultConfirmActions") v.DefaultConfirmActions = TRY(readTextList(c, d));
    else if (k == "definition") v.Definition = TRY(readDefinition(c, d));
    else return false;
    return true;
  }));
  return v;
}

Result<Node> contentTree(std::string_view bytes, int64_t limit) {
  if (static_cast<int64_t>(bytes.size()) > limit || !base::IsValidUtf8(bytes))
    return base::Failf("content must be UTF-8 and at most {} bytes", limit);
  const size_t first = bytes.find_first_not_of(" \t\r\n\v\f");
  if (first != std::string_view::npos && (bytes[first] == '{' || bytes[first] == '['))
    return jsonTree(bytes);
  return yamlTree(bytes);
}

}  // namespace

Result<Pack> decodePackContent(std::string_view bytes, int64_t limit) {
  const Node tree = TRY(contentTree(bytes, limit));
  return readPack(tree, 0);
}

Result<ActionDefaultMap> decodeDefinitionContent(std::string_view bytes, int64_t limit) {
  const Node tree = TRY(contentTree(bytes, limit));
  return readDefinition(tree, 0);
}

}  // namespace ombrel::gamepack
