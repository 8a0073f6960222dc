// The watcher rule set: one row per rule, each a small change to a valid definition.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/records/watcher_config.h"

namespace ombrel::engine {
namespace {

WatcherConfig ValidOCRAlert() {
  WatcherConfig c;
  c.SchemaVersion = 2;
  c.ID = "w1";
  c.Name = "Shield watch";
  c.Frequency = 5000;
  c.Detector.Kind = "basic_ocr";
  c.Result.Kind = "alert";
  c.Result.VisualNotification = true;
  c.Result.SpeechMode = "none";
  return c;
}

void Advanced(WatcherConfig& c) {
  c.Detector.Kind = "advanced";
  c.Detector.Intent = "the shields are down";
}
void AreaChange(WatcherConfig& c, double threshold) {
  c.Detector.Kind = "basic_area_change";
  c.Detector.ChangeThreshold = threshold;
}
void SilentResult(WatcherConfig& c, const std::string& kind) {
  c.Result.Kind = kind;
  c.Result.VisualNotification = false;
  c.Result.SpeechMode = "none";
}

struct Row {
  const char* name;
  std::function<void(WatcherConfig&)> edit;
  const char* want;  // "" for valid
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const Row kRows[] = {
    {"valid OCR alert", [](WatcherConfig&) {}, ""},
    // Order: the schema is checked before everything else.
    {"schema version 1 before an empty name",
     [](WatcherConfig& c) { c.SchemaVersion = 1; c.Name = ""; },
     "watcher schema version must be 2"},
    {"empty name", [](WatcherConfig& c) { c.Name = ""; }, "watcher name is required"},
    {"name of spaces", [](WatcherConfig& c) { c.Name = " \t\u3000 "; }, "watcher name is required"},
    {"80 characters", [](WatcherConfig& c) { c.Name = std::string(80, 'a'); }, ""},
    {"80 code points of two bytes each, padded",
     [](WatcherConfig& c) {
       c.Name = "  ";
       for (int i = 0; i < 80; i++) c.Name += "\u00e9";
       c.Name += " ";
     },
     ""},
    {"81 characters", [](WatcherConfig& c) { c.Name = std::string(81, 'a'); },
     "watcher name must be at most 80 characters"},
    {"frequency 4999", [](WatcherConfig& c) { c.Frequency = 4999; },
     "watcher interval must be at least 5000 milliseconds"},
    {"frequency 0", [](WatcherConfig& c) { c.Frequency = 0; },
     "watcher interval must be at least 5000 milliseconds"},

    // Detector.
    {"OCR with a threshold", [](WatcherConfig& c) { c.Detector.ChangeThreshold = 5; },
     "basic OCR cannot use area or advanced detector fields"},
    {"OCR with an intent", [](WatcherConfig& c) { c.Detector.Intent = "x"; },
     "basic OCR cannot use area or advanced detector fields"},
    {"OCR with follow-ups", [](WatcherConfig& c) { c.Detector.AllowUsefulFollowUps = true; },
     "basic OCR cannot use area or advanced detector fields"},
    {"OCR with a blank intent", [](WatcherConfig& c) { c.Detector.Intent = "   "; }, ""},
    {"OCR requiring comparison", [](WatcherConfig& c) { c.Detector.RequiresComparison = true; },
     ""},
    {"OCR with a NaN threshold", [](WatcherConfig& c) { c.Detector.ChangeThreshold = kNaN; },
     "basic OCR cannot use area or advanced detector fields"},
    {"area change 0", [](WatcherConfig& c) { AreaChange(c, 0); },
     "basic area change threshold must be greater than 0 and at most 100"},
    {"area change negative", [](WatcherConfig& c) { AreaChange(c, -1); },
     "basic area change threshold must be greater than 0 and at most 100"},
    {"area change 100.5", [](WatcherConfig& c) { AreaChange(c, 100.5); },
     "basic area change threshold must be greater than 0 and at most 100"},
    {"area change NaN", [](WatcherConfig& c) { AreaChange(c, kNaN); },
     "basic area change threshold must be greater than 0 and at most 100"},
    {"area change infinite",
     [](WatcherConfig& c) { AreaChange(c, std::numeric_limits<double>::infinity()); },
     "basic area change threshold must be greater than 0 and at most 100"},
    {"area change 100", [](WatcherConfig& c) { AreaChange(c, 100); }, ""},
    {"area change 0.1", [](WatcherConfig& c) { AreaChange(c, 0.1); }, ""},
    {"area change with an intent",
     [](WatcherConfig& c) { AreaChange(c, 10); c.Detector.Intent = "x"; },
     "basic area change cannot use advanced intent fields"},
    {"area change with follow-ups",
     [](WatcherConfig& c) { AreaChange(c, 10); c.Detector.AllowUsefulFollowUps = true; },
     "basic area change cannot use advanced intent fields"},
    {"advanced", [](WatcherConfig& c) { Advanced(c); }, ""},
    {"advanced with a blank intent",
     [](WatcherConfig& c) { Advanced(c); c.Detector.Intent = " \n "; },
     "advanced watcher intent is required"},
    {"advanced with a threshold",
     [](WatcherConfig& c) { Advanced(c); c.Detector.ChangeThreshold = 3; },
     "advanced watcher cannot use a basic change threshold"},
    {"advanced with a NaN threshold",
     [](WatcherConfig& c) { Advanced(c); c.Detector.ChangeThreshold = kNaN; },
     "advanced watcher cannot use a basic change threshold"},
    {"unknown detector, case matters", [](WatcherConfig& c) { c.Detector.Kind = "Advanced"; },
     "unsupported watcher detector \"Advanced\""},

    // Alert results.
    {"alert without a notification",
     [](WatcherConfig& c) { c.Result.VisualNotification = false; },
     "alert watchers require a visual notification"},
    {"alert with a binding set", [](WatcherConfig& c) { c.Result.BindingSetID = "combat"; },
     "alert watchers cannot include a binding set or system command"},
    {"alert with a blank system command", [](WatcherConfig& c) { c.Result.SystemCommand = " "; },
     "alert watchers cannot include a binding set or system command"},
    {"speech none with fixed text", [](WatcherConfig& c) { c.Result.FixedText = " "; },
     "speech mode none cannot include fixed text"},
    {"fixed speech", [](WatcherConfig& c) { c.Result.SpeechMode = "fixed"; c.Result.FixedText = "Shields!"; },
     ""},
    {"fixed speech of spaces",
     [](WatcherConfig& c) { c.Result.SpeechMode = "fixed"; c.Result.FixedText = "  "; },
     "fixed speech requires text"},
    {"AI-result speech on OCR", [](WatcherConfig& c) { c.Result.SpeechMode = "ai_result"; },
     "AI-result speech requires an advanced watcher"},
    {"AI-result speech on advanced",
     [](WatcherConfig& c) { Advanced(c); c.Result.SpeechMode = "ai_result"; }, ""},
    {"AI-result speech with fixed text",
     [](WatcherConfig& c) {
       Advanced(c);
       c.Result.SpeechMode = "ai_result";
       c.Result.FixedText = "x";
     },
     "AI-result speech cannot include fixed text"},
    {"detected text on OCR", [](WatcherConfig& c) { c.Result.SpeechMode = "detected_text"; }, ""},
    {"detected text on advanced",
     [](WatcherConfig& c) { Advanced(c); c.Result.SpeechMode = "detected_text"; },
     "detected-text speech requires basic OCR"},
    {"detected text with fixed text",
     [](WatcherConfig& c) { c.Result.SpeechMode = "detected_text"; c.Result.FixedText = "x"; },
     "detected-text speech cannot include fixed text"},
    {"unknown speech mode", [](WatcherConfig& c) { c.Result.SpeechMode = ""; },
     "unsupported watcher speech mode \"\""},

    // System-command results.
    {"system command toggle_mute",
     [](WatcherConfig& c) { SilentResult(c, "system_command"); c.Result.SystemCommand = "toggle_mute"; },
     ""},
    {"system command pause",
     [](WatcherConfig& c) { SilentResult(c, "system_command"); c.Result.SystemCommand = "pause"; },
     "unsupported watcher system command \"pause\""},
    {"system command volume_up",
     [](WatcherConfig& c) { SilentResult(c, "system_command"); c.Result.SystemCommand = "volume_up"; },
     "unsupported watcher system command \"volume_up\""},
    {"system command with a binding set",
     [](WatcherConfig& c) {
       SilentResult(c, "system_command");
       c.Result.SystemCommand = "show_app";
       c.Result.BindingSetID = "combat";
     },
     "system-command watcher result cannot include a binding set"},
    {"system command with fixed speech",
     [](WatcherConfig& c) {
       SilentResult(c, "system_command");
       c.Result.SystemCommand = "toggle_mute";
       c.Result.SpeechMode = "fixed";
       c.Result.FixedText = "Muted";
     },
     "non-alert watcher results cannot use notifications or speech"},
    {"system command with a notification",
     [](WatcherConfig& c) {
       SilentResult(c, "system_command");
       c.Result.SystemCommand = "hide_app";
       c.Result.VisualNotification = true;
     },
     "non-alert watcher results cannot use notifications or speech"},

    // Binding-set results.
    {"switch binding set",
     [](WatcherConfig& c) { SilentResult(c, "switch_binding_set"); c.Result.BindingSetID = "combat"; },
     ""},
    {"switch to a blank binding set",
     [](WatcherConfig& c) { SilentResult(c, "switch_binding_set"); c.Result.BindingSetID = "  "; },
     "binding-set watcher result requires a binding set"},
    {"switch binding set with a system command",
     [](WatcherConfig& c) {
       SilentResult(c, "switch_binding_set");
       c.Result.BindingSetID = "combat";
       c.Result.SystemCommand = "show_app";
     },
     "binding-set watcher result cannot include a system command"},
    {"switch binding set with an empty speech mode",
     [](WatcherConfig& c) {
       SilentResult(c, "switch_binding_set");
       c.Result.BindingSetID = "combat";
       c.Result.SpeechMode = "";
     },
     "non-alert watcher results cannot use notifications or speech"},
    {"switch binding set with blank fixed text",
     [](WatcherConfig& c) {
       SilentResult(c, "switch_binding_set");
       c.Result.BindingSetID = "combat";
       c.Result.FixedText = " ";
     },
     "non-alert watcher results cannot use notifications or speech"},
    {"unknown result", [](WatcherConfig& c) { c.Result.Kind = "notify"; },
     "unsupported watcher result \"notify\""},
};

TEST(ValidateWatcherConfig, OneRowPerRule) {
  for (const Row& row : kRows) {
    WatcherConfig c = ValidOCRAlert();
    row.edit(c);
    base::Error err = ValidateWatcherConfig(c);
    EXPECT_EQ(err.Message(), row.want) << row.name;
  }
}

}  // namespace
}  // namespace ombrel::engine
