// The shared binding vocabulary: hold-time table, successive-call rule, composite delays and
// the exact JSON omissions of every record (these bytes feed the bindings hash).
#include <gtest/gtest.h>

#include "bindings/binding_model.h"
#include "bindings/binding_views.h"
#include "bindings/parsers/parse_result.h"
#include "engine/json/json_records.h"

namespace ombrel::bindings {
namespace {

using engine::ToJson;

TEST(BindingModel, DefaultHoldDurations) {
  const std::pair<const char*, int64_t> cases[] = {
      {"hold", 500},          {"long_hold", 2000},          {"hold_toggle", 500},
      {"hold_no_retrigger", 500}, {" ALL ", 500},           {"delayed_hold", 250},
      {"delayed_hold_long", 1500}, {"delayed_hold_no_retrigger", 150},
      {"delayed_press", 250}, {"delayed_press_medium", 500}, {"delayed_press_long", 1500},
      {"  Delayed_Press_QUICKER\t", 150}, {"press", 0},     {"double_tap", 0},
      {"", 0},                {"warp", 0},
  };
  for (const auto& [mode, ms] : cases) EXPECT_EQ(DefaultHoldDurationMs(mode), ms) << mode;
}

TEST(BindingModel, CompositeDelayDefaultsOnlyWhenAbsent) {
  EXPECT_EQ((CompositeDefinition{.Actions = {"a", "b"}}.EffectiveInterActionDelayMs()), 300);
  EXPECT_EQ((CompositeDefinition{.Actions = {"a", "b"}, .InterActionDelayMs = 0})
                .EffectiveInterActionDelayMs(),
            0);
  EXPECT_EQ((CompositeDefinition{.Actions = {"a", "b"}, .InterActionDelayMs = 750})
                .EffectiveInterActionDelayMs(),
            750);
}

TEST(BindingModel, BindingJsonOmitsEmptyFields) {
  EXPECT_EQ(ToJson(BindingDef{.Type = "keyboard", .Key = "F1"}).value(),
            R"({"type":"keyboard","key":"F1"})");
  BindingDef full{.Type = "vjoy", .Key = "k", .Modifiers = {"LCTRL", "LSHIFT"}, .Button = 3,
                  .DeviceID = 2, .Axis = "rx", .ActivationMode = "hold",
                  .HoldDurationMs = 500, .Category = "flight", .SuccessiveCalls = "avoid",
                  .Composite = CompositeDefinition{.Actions = {"a", "b"}, .InterActionDelayMs = 0}};
  EXPECT_EQ(ToJson(full).value(),
            R"({"type":"vjoy","key":"k","modifiers":["LCTRL","LSHIFT"],"button":3,"device_id":2,)"
            R"("axis":"rx","activation_mode":"hold","hold_duration_ms":500,"category":"flight",)"
            R"("successiveCalls":"avoid","composite":{"actions":["a","b"],"inter_action_delay_ms":0}})");
  BindingDef composite{.Composite = CompositeDefinition{.Actions = {"a", "b"}}};
  EXPECT_EQ(ToJson(composite).value(), R"({"type":"","composite":{"actions":["a","b"]}})");
}

TEST(BindingModel, BindingMapIsOrderedByActionIDBytes) {
  BindingMap m{{"b", {.Type = "keyboard", .Key = "B"}},
               {"B", {.Type = "keyboard", .Key = "C"}},
               {"a<", {.Type = "mouse", .Button = 1}}};
  EXPECT_EQ(ToJson(m).value(),
            R"({"B":{"type":"keyboard","key":"C"},"a\u003c":{"type":"mouse","button":1},)"
            R"("b":{"type":"keyboard","key":"B"}})");
}

TEST(BindingModel, ViewsJson) {
  EffectiveAction unbound{.ID = "gear", .Description = "gear", .Category = "uncategorized",
                          .SuccessiveCalls = "conditional", .Source = "default"};
  EXPECT_EQ(ToJson(unbound).value(),
            R"({"id":"gear","description":"gear","category":"uncategorized",)"
            R"("successiveCalls":"conditional","source":"default"})");
  EffectiveAction bound = unbound;
  bound.Translations = {{"fr-FR", "train"}, {"de-DE", "Fahrwerk"}};
  bound.Binding = BindingDef{.Type = "keyboard", .Key = "G"};
  bound.BindingSetID = "set";
  bound.Source = "file";
  EXPECT_EQ(ToJson(bound).value(),
            R"({"id":"gear","translations":{"de-DE":"Fahrwerk","fr-FR":"train"},)"
            R"("description":"gear","category":"uncategorized","successiveCalls":"conditional",)"
            R"("binding":{"type":"keyboard","key":"G"},"bindingSetId":"set","source":"file"})");

  BindingActionOrigin origin{.ActionID = "gear", .Description = "Gear", .Category = "ship",
                             .SuccessiveCalls = "allow", .Source = "game_defaults"};
  EXPECT_EQ(ToJson(origin).value(),
            R"({"actionId":"gear","description":"Gear","category":"ship","successiveCalls":"allow",)"
            R"("source":"game_defaults","priority":0,"effective":false,"available":false})");

  BindingEntry entry{.Description = "Both", .Category = "combat",
                     .Composite = CompositeDefinition{.Actions = {"a", "b"}}};
  EXPECT_EQ(ToJson(entry).value(),
            R"({"description":"Both","category":"combat","composite":{"actions":["a","b"]}})");
}

TEST(BindingModel, ParseResultJson) {
  ParseResult failed{.Format = "xml", .ParserType = "built-in", .Error = "parse XML: EOF"};
  EXPECT_EQ(ToJson(failed).value(),
            R"({"actionCount":0,"categories":null,"format":"xml","parserType":"built-in",)"
            R"("error":"parse XML: EOF"})");
  ParseResult ok{.ActionCount = 2, .Categories = CategoryCounts{{"ship", 2}}, .Format = "xml",
                 .ParserType = "built-in",
                 .Parts = {ParsePart{.InputType = "keyboard", .Label = "Keyboard",
                                     .ActionCount = 2}},
                 .Warnings = {"w"},
                 .Bindings = {{"x", BindingDef{.Type = "keyboard", .Key = "X"}}}};
  EXPECT_EQ(ToJson(ok).value(),
            R"({"actionCount":2,"categories":{"ship":2},"format":"xml","parserType":"built-in",)"
            R"("parts":[{"inputType":"keyboard","label":"Keyboard","actionCount":2}],)"
            R"("warnings":["w"]})");
}

}  // namespace
}  // namespace ombrel::bindings
