#include "engine/systemcmd/system_registry.h"

#include <gtest/gtest.h>

#include "base/formats/json_encoder.h"

namespace ombrel::systemcmd {
namespace {

TEST(SystemRegistryTest, Matches) {
  struct Case {
    const char* utterance;
    const char* name;  // null: no intent
    const char* arg;
  };
  const Case kCases[] = {
      {"Hey Ombrel system, volume up.", "volume_up", ""},
      {"Ombrel, pause!", "pause", ""},
      {"  STOP listening ", "stop_listening", ""},
      {"mute", "stop_listening", ""},
      {"mic mute", "toggle_mute", ""},
      {"unmute", "start_listening", ""},
      {"never mind", "cancel_action", ""},
      {"Never... mind?", "cancel_action", ""},
      {"switch to combat", "switch_profile", "combat"},
      {"Switch to   Combat  Mode", "switch_profile", "combat mode"},
      {"use profile combat", "switch_profile", "combat"},
      {"use combat bindings", "switch_binding_set", "combat bindings"},
      {"use flares", nullptr, ""},
      {"switch bindings to combat", "switch_binding_set", "combat"},
      {"watch the fuel gauge", "vision_setup", "the fuel gauge"},
      {"watch", nullptr, ""},
      {"in-game mode", "toggle_ingame", ""},
      {"in game mode", nullptr, ""},
      {"ombrel", nullptr, ""},
      {"ombrel system", nullptr, ""},
      {"okay ombrel system open settings", "open_settings", ""},
      {"ok ombrel system, show ombrel", "show_app", ""},
      {"system hide app", "hide_app", ""},
      {"ombrel system louder", "volume_up", ""},
      {"ombrel system mute", "stop_listening", ""},  // several wake prefixes apply
      {"Ombrel system, switch to Night Ops.", "switch_profile", "night ops"},
      {"hey ombrel switch to combat", nullptr, ""},  // "hey ombrel " is no wake prefix
      {"open the map", nullptr, ""},
      {"", nullptr, ""},
  };
  const SystemRegistry registry;
  for (const Case& c : kCases) {
    std::optional<Intent> got = registry.Match(c.utterance);
    if (c.name == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.utterance << " gave " << got->Name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.utterance;
    EXPECT_EQ(got->Name, c.name) << c.utterance;
    EXPECT_EQ(got->Arg, c.arg) << c.utterance;
    EXPECT_EQ(got->Scope, "") << c.utterance;
  }
}

TEST(SystemRegistryTest, TableAsTheInterfaceSeesIt) {
  const auto& commands = builtinSystemCommands();
  ASSERT_EQ(commands.size(), 14u);
  EXPECT_EQ(commands.front().ID, "stop_listening");
  EXPECT_EQ(commands.back().ID, "toggle_ingame");
  base::JsonWriter w;
  w.BeginArray();
  WriteJson(w, commands[3]);
  WriteJson(w, commands[7]);
  w.EndArray();
  EXPECT_EQ(w.Finish().value(),
            R"([{"id":"switch_profile","displayName":"Switch Profile",)"
            R"("description":"Switches to a named profile","phrases":[],)"
            R"("prefixPatterns":["switch to ","use profile "]},)"
            R"({"id":"volume_up","displayName":"Volume Up",)"
            R"("description":"Increases TTS playback volume","phrases":["volume up","louder"],)"
            R"("prefixPatterns":[]}])");
}

TEST(SystemRegistryTest, BindingSetArguments) {
  EXPECT_TRUE(looksLikeBindingSetArg(" Combat BINDINGS "));
  EXPECT_TRUE(looksLikeBindingSetArg("bindingset2"));
  EXPECT_FALSE(looksLikeBindingSetArg("flares"));
}

}  // namespace
}  // namespace ombrel::systemcmd
