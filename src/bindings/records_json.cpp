// JSON of the binding records: declared key order and the omission rules of each record.
#include "base/formats/json_encoder.h"
#include "bindings/definitions/action_definition.h"
#include "bindings/binding_views.h"
#include "bindings/parsers/parse_result.h"

namespace ombrel::bindings {

using base::JsonWriter;
using base::kOmitEmpty;
using base::WriteInt;
using base::WriteString;

void WriteJson(JsonWriter& w, const BindingEntry& v) {
  w.BeginObject()
      .StringField("description", v.Description)
      .MapField("translations", v.Translations, WriteString, kOmitEmpty)
      .StringField("category", v.Category)
      .StringField("successiveCalls", v.SuccessiveCalls, kOmitEmpty);
  if (v.Composite) WriteJson(w.Key("composite"), *v.Composite);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const BindingActionOrigin& v) {
  w.BeginObject()
      .StringField("actionId", v.ActionID)
      .MapField("translations", v.Translations, WriteString, kOmitEmpty)
      .StringField("description", v.Description)
      .StringField("category", v.Category)
      .StringField("successiveCalls", v.SuccessiveCalls)
      .StringField("source", v.Source)
      .StringField("filePath", v.FilePath, kOmitEmpty)
      .StringField("fileName", v.FileName, kOmitEmpty)
      .StringField("bindingSetId", v.BindingSetID, kOmitEmpty)
      .IntField("priority", v.Priority)
      .BoolField("effective", v.Effective)
      .BoolField("available", v.Available);
  if (v.Binding) WriteJson(w.Key("binding"), *v.Binding);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ParsePart& v) {
  w.BeginObject()
      .StringField("inputType", v.InputType)
      .StringField("label", v.Label)
      .IntField("actionCount", v.ActionCount)
      .MapField("categories", v.Categories, WriteInt, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const ParseResult& v) {
  w.BeginObject().IntField("actionCount", v.ActionCount);
  if (v.Categories) {
    w.MapField("categories", *v.Categories, WriteInt);
  } else {
    w.Key("categories").Null();
  }
  w.StringField("format", v.Format)
      .StringField("parserType", v.ParserType)
      .StringField("previewId", v.PreviewID, kOmitEmpty)
      .ArrayField("parts", v.Parts, [](JsonWriter& a, const ParsePart& p) { WriteJson(a, p); },
                  kOmitEmpty)
      .StringArrayField("warnings", v.Warnings, kOmitEmpty)
      .StringField("error", v.Error, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const ActionSummary& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .MapField("translations", v.Translations, WriteString, kOmitEmpty)
      .StringField("description", v.Description)
      .StringField("category", v.Category)
      .StringField("successiveCalls", v.SuccessiveCalls)
      .BoolField("hasDefault", v.HasDefault)
      .StringField("defaultBinding", v.DefaultBinding, kOmitEmpty)
      .EndObject();
}

}  // namespace ombrel::bindings
