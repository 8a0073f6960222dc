// The games' own binding files, on hand-written fixtures with the tricky rows of each table.
#include <gtest/gtest.h>

#include "bindings/parsers/elite_dangerous_parser.h"
#include "bindings/parsers/ready_or_not_parser.h"
#include "bindings/parsers/star_citizen_activation_modes.h"
#include "bindings/parsers/star_citizen_parser.h"
#include "game_fixtures.h"

namespace ombrel::bindings {
namespace {

using ombrel::testing::TempDir;
using ombrel::testing::WriteFile;

using testing::Json;

TEST(EliteDangerousParser, KeysAxesAndPreferredParts) {
  eliteDangerousParser p;
  auto all = p.Parse(testing::GameFixture("Custom.4.0.binds"));
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(Json(all->at("LandingGearToggle")),
            R"({"type":"keyboard","key":"L","modifiers":["LSHIFT"],"category":"ship_navigation"})");
  EXPECT_EQ(Json(all->at("PitchAxisRaw")), R"({"type":"vjoy","axis":"y","category":"ship_navigation"})");
  EXPECT_EQ(Json(all->at("PrimaryFire")), R"({"type":"mouse","button":1,"category":"ship_combat"})");
  EXPECT_EQ(Json(all->at("YawAxisRaw")), R"({"type":"mouse","axis":"x","category":"ship_navigation"})");
  EXPECT_EQ(all->at("HumanoidFireButton").Category, "on_foot");
  EXPECT_EQ(all->at("HumanoidFireButton").Key, "SPACE");
  EXPECT_EQ(Json(all->at("UI_Up")), R"({"type":"keyboard","key":"UP","category":"misc"})");
  EXPECT_EQ(Json(all->at("CamZoomIn")), R"({"type":"vjoy","key":"PAD_A","category":"camera"})");
  EXPECT_EQ(all->at("CamTranslateForward").Axis, "lstickx");
  EXPECT_EQ(all->at("GalaxyMapOpen").Key, "POV1UP");
  EXPECT_FALSE(all->contains("ThrottleAxis"));
  EXPECT_FALSE(all->contains("KeyboardLayout"));

  // A joystick button of an action that also has a keyboard or mouse binding is in no part.
  auto pad = p.ParseWithOptions(testing::GameFixture("Custom.4.0.binds"), {.InputType = " Controller "});
  ASSERT_TRUE(pad);
  EXPECT_FALSE(pad->contains("HumanoidFireButton"));
  EXPECT_FALSE(pad->contains("PrimaryFire"));
  EXPECT_TRUE(pad->contains("PitchAxisRaw"));
  EXPECT_TRUE(p.ParseWithOptions(testing::GameFixture("Custom.4.0.binds"), {.InputType = "joystick"})->empty());

  auto parts = p.Parts(testing::GameFixture("Custom.4.0.binds"), {});
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].Label, "Keyboard");
  EXPECT_EQ((*parts)[0].ActionCount, 3);
  EXPECT_EQ((*parts)[1].Label, "Mouse");
  EXPECT_EQ((*parts)[1].ActionCount, 2);
  EXPECT_EQ((*parts)[2].Label, "Controller");
  EXPECT_EQ((*parts)[2].ActionCount, 4);
}

TEST(EliteDangerousParser, FilesThatAreNotBindings) {
  TempDir dir;
  eliteDangerousParser p;
  WriteFile(dir / "settings.binds", R"(<Root><MouseXMode Value="" /><Deadzone Value="0" /></Root>)");
  EXPECT_TRUE(p.Parse((dir / "settings.binds").string())->empty());
  EXPECT_TRUE(p.Parts((dir / "settings.binds").string(), {})->empty());

  WriteFile(dir / "cut.binds", R"(<Root><LandingGearToggle><Primary Device="Keyboard" Key="Key_L">)");
  auto cut = p.Parse((dir / "cut.binds").string());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Message().starts_with("parse XML: ")) << cut.error().Message();

  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<Root><A><Primary Device=\"Keyboard\" Key=\"&lol9;\"/></A></Root>\n";
  WriteFile(dir / "bomb.binds", bomb);
  auto refused = p.Parse((dir / "bomb.binds").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "parse XML: document type declarations are not allowed");

  auto missing = p.Parse((dir / "none.binds").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "read file: No such file or directory");
}

TEST(ReadyOrNotParser, MappingsOfTheInputSettingsSection) {
  readyOrNotInputParser p;
  auto all = p.Parse(testing::GameFixture("Input.ini"));
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(Json(all->at("Reload")),
            R"({"type":"keyboard","key":"F","activation_mode":"press","category":"tactical_weapons"})");
  EXPECT_EQ(all->at("Move_Forward").Category, "movement");
  EXPECT_EQ(Json(all->at("Toggle_Flash_Light")),
            R"({"type":"keyboard","key":"L","modifiers":["LSHIFT","LALT","LCMD"],)"
            R"("activation_mode":"press","category":"misc"})");
  EXPECT_EQ(all->at("Lean_Left").Category, "movement");
  EXPECT_EQ(all->at("Throw_Grenade").Category, "tactical_tools");
  EXPECT_EQ(Json(all->at("Fire")),
            R"({"type":"mouse","button":1,"activation_mode":"press","category":"tactical_weapons"})");
  EXPECT_FALSE(all->contains("Scroll_Up"));
  EXPECT_FALSE(all->contains("Elsewhere"));
  EXPECT_EQ(all->at("Slot_One").Key, "1");
  EXPECT_EQ(all->at("Numpad_One").Key, "NUMPAD1");
  EXPECT_EQ(all->at("Jump").Key, "SPACE");
  EXPECT_EQ(all->at("Menu").Key, "ESC");
  EXPECT_EQ(all->at("Help").Key, "F1");
  EXPECT_EQ(all->at("Yell,_Loudly").Key, "Y");  // the comma stays inside the quotes

  auto mouse = p.ParseWithOptions(testing::GameFixture("Input.ini"), {.InputType = "Mouse"});
  ASSERT_TRUE(mouse);
  EXPECT_EQ(mouse->size(), 1u);  // Reload also has a keyboard mapping
  EXPECT_TRUE(mouse->contains("Fire"));
  EXPECT_TRUE(p.ParseWithOptions(testing::GameFixture("Input.ini"), {.InputType = "vjoy"})->empty());
  auto parts = p.Parts(testing::GameFixture("Input.ini"), {});
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[1].Label, "Mouse");
  EXPECT_EQ((*parts)[1].ActionCount, 1);
}

TEST(ReadyOrNotParser, SectionsAndLineLimit) {
  TempDir dir;
  readyOrNotInputParser p;
  WriteFile(dir / "Input.ini",
            "+ActionMappings=(ActionName=\"Early\",Key=E)\n"
            "[/script/engine.inputsettings]\n"
            "actionmappings=(ActionName=\"Late\",Key=L)\n");
  auto got = p.Parse((dir / "Input.ini").string());
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->contains("Early"));
  EXPECT_TRUE(got->contains("Late"));
  WriteFile(dir / "long.ini", "[/Script/Engine.InputSettings]\n" + std::string(65537, 'x') + "\n");
  auto longLine = p.Parse((dir / "long.ini").string());
  ASSERT_FALSE(longLine);
  EXPECT_EQ(longLine.error().Message(), "line too long (more than 65536 bytes)");
  WriteFile(dir / "fits.ini", "[/Script/Engine.InputSettings]\n" + std::string(65536, 'x'));
  EXPECT_TRUE(p.Parse((dir / "fits.ini").string()));
  // A CRLF ending is not part of the line, whichever read the "\r" and the "\n" fall in.
  for (size_t before : {size_t(0), size_t(16384 - 65536 % 16384 - 1), size_t(100)}) {
    const std::string head = "[/Script/Engine.InputSettings]" + std::string(before, ' ') + "\r\n";
    WriteFile(dir / "crlf.ini", head + std::string(65536, 'x') + "\r\n+ActionMappings=(ActionName=\"A\",Key=A)\r\n");
    auto crlf = p.Parse((dir / "crlf.ini").string());
    ASSERT_TRUE(crlf) << before << ": " << crlf.error().Message();
    EXPECT_TRUE(crlf->contains("A"));
    WriteFile(dir / "crlf.ini", head + std::string(65537, 'x') + "\r\n");
    EXPECT_FALSE(p.Parse((dir / "crlf.ini").string())) << before;
  }
  EXPECT_EQ(p.Parse((dir / "none.ini").string()).error().Message(),
            "open file: No such file or directory");
}

TEST(StarCitizenParser, RebindsAndModes) {
  storeStarCitizenActivationModes(nullptr);
  scXMLParser p;
  auto all = p.Parse(testing::GameFixture("actionmaps.xml"));
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(Json(all->at("spaceship_general.v_toggle_landing_system")),
            R"({"type":"keyboard","key":"N","activation_mode":"press","category":"spaceship_general"})");
  EXPECT_EQ(Json(all->at("spaceship_general.v_atc_request")),
            R"({"type":"keyboard","key":"N","modifiers":["LALT"],"activation_mode":"tap",)"
            R"("category":"spaceship_general"})");
  const BindingDef& hold = all->at("spaceship_general.v_shield_raise_level_hold");
  EXPECT_EQ(hold.Key, "NP_1");
  EXPECT_EQ(hold.Modifiers, (std::vector<std::string>{"RCTRL"}));
  EXPECT_EQ(hold.ActivationMode, "hold");
  EXPECT_EQ(hold.HoldDurationMs, 500);
  EXPECT_EQ(Json(all->at("spaceship_general.v_power_cycle_long")),
            R"({"type":"vjoy","button":3,"device_id":1,"activation_mode":"delayed_press",)"
            R"("hold_duration_ms":250,"category":"spaceship_general"})");
  EXPECT_EQ(all->at("spaceship_movement.v_strafe_forward").Axis, "rotz");
  EXPECT_EQ(all->at("spaceship_movement.v_strafe_forward").DeviceID, 2);
  EXPECT_EQ(all->at("spaceship_movement.v_brake").Button, 2);
  EXPECT_EQ(Json(all->at("spaceship_movement.v_look")),
            R"({"type":"mouse","activation_mode":"press","category":"spaceship_movement"})");
  EXPECT_EQ(all->at("spaceship_movement.v_both").Type, "vjoy");
  EXPECT_EQ(all->at("spaceship_movement.v_unbound_first").Key, "G");
  EXPECT_EQ(all->at(".nameless").Category, "uncategorized");
  EXPECT_FALSE(all->contains("nested.ignored"));

  auto keys = p.ParseWithOptions(testing::GameFixture("actionmaps.xml"), {.InputType = "keyboard"});
  EXPECT_EQ(keys->at("spaceship_movement.v_both").Key, "F");
  EXPECT_TRUE(p.ParseWithOptions(testing::GameFixture("actionmaps.xml"), {.InputType = "controller"})->empty());
  auto parts = p.Parts(testing::GameFixture("actionmaps.xml"), {});
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[2].Label, "vJoy");
  EXPECT_EQ((*parts)[0].ActionCount, 6);  // v_both counts in both parts
  EXPECT_EQ((*parts)[2].ActionCount, 3);

  // The first-party mode wins over the rebind's own.
  storeStarCitizenActivationModes(std::make_shared<const StarCitizenActivationModes>(
      StarCitizenActivationModes{{"spaceship_general.v_toggle_landing_system", "hold"}}));
  const BindingDef held = p.Parse(testing::GameFixture("actionmaps.xml"))->at("spaceship_general.v_toggle_landing_system");
  EXPECT_EQ(held.ActivationMode, "hold");
  EXPECT_EQ(held.HoldDurationMs, 500);
  storeStarCitizenActivationModes(nullptr);
}

// The game's live file keeps its maps under its profiles: no bindings, no failure, and a
// warning that says why.
TEST(StarCitizenParser, NoActionMapUnderTheRootIsAWarning) {
  TempDir dir;
  WriteFile(dir / "actionmaps.xml",
            R"(<ActionMaps><ActionProfiles profileName="default"><actionmap name="spaceship_general">)"
            R"(<action name="v_toggle"><rebind input="kb1_n"/></action></actionmap></ActionProfiles></ActionMaps>)");
  scXMLParser p;
  auto got = p.Parse((dir / "actionmaps.xml").string());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(p.ParseWarnings(), std::vector<std::string>{std::string(kNoStarCitizenActionMapWarning)});
  ASSERT_TRUE(p.Parse(testing::GameFixture("actionmaps.xml")));
  EXPECT_TRUE(p.ParseWarnings().empty());
}

TEST(StarCitizenParser, InputTexts) {
  const std::pair<const char*, const char*> bad[] = {
      {"kb1_win+n", "unsupported modifier in kb1_win+n"},
      {"kb1_lalt+np_1", "unsupported input: kb1_lalt+np_1"},
      {"kb1_", "empty keyboard binding: kb1_"},
      {"js1_", "invalid joystick binding: js1_"},
      {"js1", "invalid joystick binding: js1"},
      {"js1_buttonx", "invalid button in js1_buttonx"},
      {"mo1_mwheel_up", "invalid mouse button: mo1_mwheel_up"},
      {"GP1_A", "unsupported input: gp1_a"},
  };
  for (const auto& [input, want] : bad) {
    auto r = parseSCInput(input);
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().Message(), want);
  }
  EXPECT_EQ(parseSCInput("jsx_button2")->DeviceID, 0);
  EXPECT_EQ(parseSCInput("js1_hat1_up")->Axis, "hat1_up");
  EXPECT_EQ(resolveSCActivationMode("", "m.v_cycle_master_mode"), "tap");
  EXPECT_EQ(resolveSCActivationMode("", "m.v_boost_LONG"), "press");  // suffixes keep their case
}

}  // namespace
}  // namespace ombrel::bindings
