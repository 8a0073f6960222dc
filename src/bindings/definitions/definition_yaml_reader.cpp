#include "bindings/definitions/definition_yaml_reader.h"

#include <set>
#include <string>

#include "base/text/quote.h"
#include "base/formats/yaml_events.h"
#include "bindings/definitions/yaml_scalar.h"

namespace ombrel::bindings {

const base::Error kYamlEndOfInput = base::Error::New("EOF");

namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

using EventStream = base::YamlEventStream;

// A scalar with its resolved kind: quoted scalars and "!" and "!!str" tags are texts; plain
// ones resolve by the core schema; other standard tags say the kind themselves.
struct Scalar {
  std::string text;
  YamlScalarKind kind = YamlScalarKind::kString;
};

const char* NodeName(yaml_event_type_t t) {
  switch (t) {
    case YAML_MAPPING_START_EVENT: return "a mapping";
    case YAML_SEQUENCE_START_EVENT: return "a sequence";
    case YAML_ALIAS_EVENT: return "an alias";
    default: return "a scalar";
  }
}

const char* KindName(YamlScalarKind k) {
  switch (k) {
    case YamlScalarKind::kNull: return "null";
    case YamlScalarKind::kBool: return "a boolean";
    case YamlScalarKind::kInt: return "an integer";
    case YamlScalarKind::kFloat: return "a number";
    case YamlScalarKind::kString: return "a text";
  }
  return "a value";
}

class Decoder {
 public:
  explicit Decoder(EventStream& events) : ev_(events) {}

  // Entered at the document's first event after DOCUMENT-START.
  base::Error Document(ActionDefaultMap& out) {
    if (IsNull()) return {};
    return Mapping("the definition document", [&](const std::string& key) -> base::Error {
      if (key == "schema_version") return Int(out.SchemaVersion);
      if (key == "game") return String(out.Game);
      if (key == "game_version") return String(out.GameVersion);
      if (key == "actions") return Actions(out.Actions);
      return Unknown(key, "the definition document");
    });
  }

 private:
  // Every reader is entered with the node's first event current and leaves with its last.
  template <typename Field>
  base::Error Mapping(std::string_view what, Field&& field) {
    if (ev_.type() != YAML_MAPPING_START_EVENT) return Mismatch(what);
    std::set<std::string> seen;
    for (;;) {
      TRY(ev_.Next());
      if (ev_.type() == YAML_MAPPING_END_EVENT) return {};
      if (ev_.type() != YAML_SCALAR_EVENT) {
        return base::Error::Format("yaml: line {}: a mapping key must be a scalar, not {}",
                                   ev_.line(), NodeName(ev_.type()));
      }
      std::string key = ScalarText();
      key_line_ = ev_.line();
      if (!seen.insert(key).second) {
        return base::Error::Format("yaml: line {}: mapping key {} already defined", ev_.line(),
                                   base::Quote(key));
      }
      TRY(ev_.Next());
      TRY(field(key));
    }
  }

  template <typename Item>
  base::Error Sequence(std::string_view what, Item&& item) {
    if (IsNull()) return {};
    if (ev_.type() != YAML_SEQUENCE_START_EVENT) return Mismatch(what);
    for (;;) {
      TRY(ev_.Next());
      if (ev_.type() == YAML_SEQUENCE_END_EVENT) return {};
      TRY(item());
    }
  }

  base::Error Actions(std::vector<DefaultActionDef>& out) {
    return Sequence("a list of actions", [&]() -> base::Error {
      DefaultActionDef& a = out.emplace_back();
      if (IsNull()) return {};
      return Mapping("an action", [&](const std::string& key) -> base::Error {
        if (key == "id") return String(a.ID);
        if (key == "type") return String(a.Type);
        if (key == "actions") return Strings(a.Actions);
        if (key == "inter_action_delay_ms") return OptionalInt(a.InterActionDelayMs);
        if (key == "translations") return Translations(a.Translations);
        if (key == "description") return String(a.Description);
        if (key == "category") return String(a.Category);
        if (key == "successiveCalls") return String(a.SuccessiveCalls);
        if (key == "default_key") return DefaultKey(a.DefaultKey);
        return Unknown(key, "an action");
      });
    });
  }

  base::Error DefaultKey(std::optional<DefaultKeyBinding>& out) {
    if (IsNull()) {
      out.reset();
      return {};
    }
    DefaultKeyBinding& k = out.emplace();
    return Mapping("a default key", [&](const std::string& key) -> base::Error {
      if (key == "key") return String(k.Key);
      if (key == "modifiers") return Strings(k.Modifiers);
      if (key == "type") return String(k.Type);
      if (key == "button") return Int(k.Button);
      if (key == "device_id") return Int(k.DeviceID);
      if (key == "axis") return String(k.Axis);
      if (key == "activation_mode") return String(k.ActivationMode);
      if (key == "hold_duration") return OptionalInt(k.HoldDuration);
      if (key == "double_tap") return Bool(k.DoubleTap);
      return Unknown(key, "a default key");
    });
  }

  base::Error Translations(std::map<std::string, std::string>& out) {
    out.clear();
    if (IsNull()) return {};
    return Mapping("a map of translations", [&](const std::string& locale) -> base::Error {
      return String(out[locale]);
    });
  }

  base::Error Strings(std::vector<std::string>& out) {
    out.clear();
    return Sequence("a list of texts", [&]() { return String(out.emplace_back()); });
  }

  base::Error String(std::string& out) {
    Scalar s;
    TRY(ReadScalar("a text", s));
    out = s.kind == YamlScalarKind::kNull ? std::string() : std::move(s.text);
    return {};
  }

  base::Error Int(int64_t& out) {
    std::optional<int64_t> v;
    TRY(OptionalInt(v));
    out = v.value_or(0);
    return {};
  }

  base::Error OptionalInt(std::optional<int64_t>& out) {
    Scalar s;
    TRY(ReadScalar("an integer", s));
    if (s.kind == YamlScalarKind::kNull) {
      out.reset();
      return {};
    }
    std::optional<int64_t> v = s.kind == YamlScalarKind::kInt ? parseYamlInt(s.text) : std::nullopt;
    if (!v) {
      return base::Error::Format("yaml: line {}: cannot decode {} {} as an integer", ev_.line(),
                                 KindName(s.kind), base::Quote(s.text));
    }
    out = v;
    return {};
  }

  base::Error Bool(bool& out) {
    Scalar s;
    TRY(ReadScalar("a boolean", s));
    if (s.kind == YamlScalarKind::kNull) {
      out = false;
      return {};
    }
    std::optional<bool> v = s.kind == YamlScalarKind::kBool ? parseYamlBool(s.text) : std::nullopt;
    if (!v) {
      return base::Error::Format("yaml: line {}: cannot decode {} {} as a boolean", ev_.line(),
                                 KindName(s.kind), base::Quote(s.text));
    }
    out = *v;
    return {};
  }

  base::Error ReadScalar(std::string_view what, Scalar& out) {
    if (ev_.type() != YAML_SCALAR_EVENT) return Mismatch(what);
    const auto& sc = ev_.event().data.scalar;
    out.text = ScalarText();
    const std::string tag = sc.tag ? reinterpret_cast<const char*>(sc.tag) : "";
    if (tag.empty()) {
      out.kind = sc.style == YAML_PLAIN_SCALAR_STYLE ? resolvePlainScalar(out.text)
                                                     : YamlScalarKind::kString;
      return {};
    }
    const std::string_view name =
        std::string_view(tag).starts_with(kTagPrefix) ? std::string_view(tag).substr(kTagPrefix.size())
                                                      : std::string_view();
    if (tag == "!" || name == "str") {
      out.kind = YamlScalarKind::kString;
    } else if (name == "int" || name == "bool" || name == "null" || name == "float") {
      out.kind = resolvePlainScalar(out.text);
      if (name == "null" && out.kind != YamlScalarKind::kNull) return BadTagged(tag, out.text);
      if (name == "int" && out.kind != YamlScalarKind::kInt) return BadTagged(tag, out.text);
      if (name == "bool" && out.kind != YamlScalarKind::kBool) return BadTagged(tag, out.text);
      if (name == "float") out.kind = YamlScalarKind::kFloat;
    } else {
      return base::Error::Format("yaml: line {}: unsupported tag {}", ev_.line(), base::Quote(tag));
    }
    return {};
  }

  bool IsNull() const {
    if (ev_.type() != YAML_SCALAR_EVENT) return false;
    const auto& sc = ev_.event().data.scalar;
    return sc.tag == nullptr && sc.style == YAML_PLAIN_SCALAR_STYLE &&
           resolvePlainScalar(ScalarText()) == YamlScalarKind::kNull;
  }

  std::string ScalarText() const {
    const auto& sc = ev_.event().data.scalar;
    return std::string(reinterpret_cast<const char*>(sc.value), sc.length);
  }

  base::Error BadTagged(const std::string& tag, const std::string& text) const {
    return base::Error::Format("yaml: line {}: cannot decode {} as {}", ev_.line(),
                               base::Quote(text), base::Quote(tag));
  }

  base::Error Unknown(const std::string& key, std::string_view where) const {
    return base::Error::Format("yaml: line {}: field {} not found in {}", key_line_,
                               base::Quote(key), where);
  }

  base::Error Mismatch(std::string_view what) const {
    if (ev_.type() == YAML_ALIAS_EVENT) {
      return base::Error::Format("yaml: line {}: aliases are not allowed", ev_.line());
    }
    return base::Error::Format("yaml: line {}: expected {}, found {}", ev_.line(), what,
                               NodeName(ev_.type()));
  }

  EventStream& ev_;
  size_t key_line_ = 0;
};

}  // namespace

base::Result<ActionDefaultMap> decodeDefinitionYAML(std::string_view text, bool* only_document) {
  EventStream ev(text, only_document == nullptr);
  TRY(ev.Next());  // STREAM-START
  TRY(ev.Next());
  if (ev.type() == YAML_STREAM_END_EVENT) return base::Fail(kYamlEndOfInput);
  TRY(ev.Next());  // past DOCUMENT-START to the root node
  ActionDefaultMap doc;
  TRY(Decoder(ev).Document(doc));
  TRY(ev.Next());  // DOCUMENT-END
  if (only_document) *only_document = !ev.Next() && ev.type() == YAML_STREAM_END_EVENT;
  return doc;
}

}  // namespace ombrel::bindings
