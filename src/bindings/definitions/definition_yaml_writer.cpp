#include "bindings/definitions/definition_yaml_writer.h"

#include <yaml.h>

#include <string_view>

#include "bindings/definitions/yaml_scalar.h"

namespace ombrel::bindings {
namespace {

int AppendOutput(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, AppendOutput, &out_);
    yaml_emitter_set_encoding(&emitter_, YAML_UTF8_ENCODING);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_emitter_set_width(&emitter_, -1);  // never fold long texts
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void StreamStart() {
    yaml_event_t e;
    if (ok_) ok_ = yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING) && Emit(e);
  }
  void StreamEnd() {
    yaml_event_t e;
    if (ok_) ok_ = yaml_stream_end_event_initialize(&e) && Emit(e);
  }
  void DocumentStart() {
    yaml_event_t e;
    if (ok_) ok_ = yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1) && Emit(e);
  }
  void DocumentEnd() {
    yaml_event_t e;
    if (ok_) ok_ = yaml_document_end_event_initialize(&e, 1) && Emit(e);
  }
  void MappingStart() {
    yaml_event_t e;
    if (ok_) {
      ok_ = yaml_mapping_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE) &&
            Emit(e);
    }
  }
  void MappingEnd() {
    yaml_event_t e;
    if (ok_) ok_ = yaml_mapping_end_event_initialize(&e) && Emit(e);
  }
  void SequenceStart() {
    yaml_event_t e;
    if (ok_) {
      ok_ = yaml_sequence_start_event_initialize(&e, nullptr, nullptr, 1,
                                                 YAML_BLOCK_SEQUENCE_STYLE) &&
            Emit(e);
    }
  }
  void SequenceEnd() {
    yaml_event_t e;
    if (ok_) ok_ = yaml_sequence_end_event_initialize(&e) && Emit(e);
  }

  // A text: plain where it reads back as the same text, else double-quoted (a date too, which
  // strict readers type as a timestamp).
  void Text(std::string_view s) {
    const bool plain = resolvePlainScalar(s) == YamlScalarKind::kString && !looksLikeYamlTimestamp(s);
    Scalar(s, plain ? YAML_ANY_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE);
  }
  void Int(int64_t v) { Scalar(std::to_string(v), YAML_PLAIN_SCALAR_STYLE); }
  void Bool(bool v) { Scalar(v ? "true" : "false", YAML_PLAIN_SCALAR_STYLE); }

  void Field(std::string_view key, std::string_view text) {
    Text(key);
    Text(text);
  }
  void Strings(std::string_view key, const std::vector<std::string>& items) {
    Text(key);
    SequenceStart();
    for (const std::string& s : items) Text(s);
    SequenceEnd();
  }

  base::Result<std::string> Finish() {
    if (!ok_) {
      return base::Failf("{}", emitter_.problem ? emitter_.problem : "the YAML emitter failed");
    }
    return std::move(out_);
  }

 private:
  void Scalar(std::string_view s, yaml_scalar_style_t style) {
    yaml_event_t e;
    if (ok_) {
      ok_ = yaml_scalar_event_initialize(&e, nullptr, nullptr,
                                         reinterpret_cast<const yaml_char_t*>(s.data()),
                                         static_cast<int>(s.size()), 1, 1, style) &&
            Emit(e);
    }
  }
  // The emitter takes the event over, also when it fails.
  bool Emit(yaml_event_t& e) { return yaml_emitter_emit(&emitter_, &e) != 0; }

  yaml_emitter_t emitter_{};
  std::string out_;
  bool ok_ = true;
};

void WriteDefaultKey(Emitter& y, const DefaultKeyBinding& k) {
  y.MappingStart();
  y.Field("key", k.Key);
  if (!k.Modifiers.empty()) y.Strings("modifiers", k.Modifiers);
  if (!k.Type.empty()) y.Field("type", k.Type);
  if (k.Button != 0) {
    y.Text("button");
    y.Int(k.Button);
  }
  if (k.DeviceID != 0) {
    y.Text("device_id");
    y.Int(k.DeviceID);
  }
  if (!k.Axis.empty()) y.Field("axis", k.Axis);
  if (!k.ActivationMode.empty()) y.Field("activation_mode", k.ActivationMode);
  if (k.HoldDuration) {
    y.Text("hold_duration");
    y.Int(*k.HoldDuration);
  }
  if (k.DoubleTap) {
    y.Text("double_tap");
    y.Bool(true);
  }
  y.MappingEnd();
}

void WriteAction(Emitter& y, const DefaultActionDef& a) {
  y.MappingStart();
  y.Field("id", a.ID);
  if (!a.Type.empty()) y.Field("type", a.Type);
  if (!a.Actions.empty()) y.Strings("actions", a.Actions);
  if (a.InterActionDelayMs) {
    y.Text("inter_action_delay_ms");
    y.Int(*a.InterActionDelayMs);
  }
  if (!a.Translations.empty()) {
    y.Text("translations");
    y.MappingStart();
    for (const auto& [locale, text] : a.Translations) y.Field(locale, text);
    y.MappingEnd();
  }
  y.Field("description", a.Description);
  y.Field("category", a.Category);
  if (!a.SuccessiveCalls.empty()) y.Field("successiveCalls", a.SuccessiveCalls);
  if (a.DefaultKey) {
    y.Text("default_key");
    WriteDefaultKey(y, *a.DefaultKey);
  }
  y.MappingEnd();
}

}  // namespace

base::Result<std::string> encodeDefinitionYAML(const ActionDefaultMap& doc) {
  Emitter y;
  y.StreamStart();
  y.DocumentStart();
  y.MappingStart();
  y.Text("schema_version");
  y.Int(doc.SchemaVersion);
  if (!doc.Game.empty()) y.Field("game", doc.Game);
  if (!doc.GameVersion.empty()) y.Field("game_version", doc.GameVersion);
  y.Text("actions");
  y.SequenceStart();
  for (const DefaultActionDef& a : doc.Actions) WriteAction(y, a);
  y.SequenceEnd();
  y.MappingEnd();
  y.DocumentEnd();
  y.StreamEnd();
  return y.Finish();
}

}  // namespace ombrel::bindings
