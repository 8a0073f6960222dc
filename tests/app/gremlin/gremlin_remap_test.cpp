#include <gtest/gtest.h>

#include <filesystem>

#include "app/gremlin/remap.h"
#include "app/gremlin/joystick_gremlin_service.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) {
  return testing::ReadFile(testing::SourceDir() / "tests/fixtures/gremlin" / name);
}

std::vector<engine::VJoyDeviceMapping> OwnToGame(int64_t own, int64_t game) {
  return {engine::VJoyDeviceMapping{.GameDeviceID = game, .OmbrelDeviceID = own, .Mode = "remapped"}};
}

std::unique_ptr<xmlTreeElement> Tree(const std::string& text) {
  auto t = parseXMLTree(text);
  EXPECT_TRUE(t) << t.error().Message();
  return t ? std::move(*t) : xmlElem("none");
}

// The inputs of one device as "type id -> vjoy N type id" lines, through the action library.
std::vector<std::string> R14InputsOf(const xmlTreeElement& root, const std::string& device) {
  std::map<std::string, const xmlTreeElement*> actions;
  for (const xmlTreeElement* a : root.firstChild("library")->children("action")) actions[a->attr("id")] = a;
  std::vector<std::string> out;
  for (const xmlTreeElement* in : root.firstChild("inputs")->children("input")) {
    if (in->firstChildText("device-id") != device) continue;
    const xmlTreeElement* r = actions[in->firstChild("action-configuration")->firstChildText("root-action")];
    const xmlTreeElement* m = actions[r->firstChild("actions")->firstChildText("action-id")];
    std::map<std::string, std::string> p;
    for (const xmlTreeElement* prop : m->children("property")) p[prop->firstChildText("name")] = prop->firstChildText("value");
    out.push_back(in->firstChildText("input-type") + " " + in->firstChildText("input-id") + " -> vjoy " +
                  p["vjoy-device-id"] + " " + p["vjoy-input-type"] + " " + p["vjoy-input-id"]);
  }
  return out;
}

const xmlTreeElement* ActionOf(const xmlTreeElement& root, const std::string& id) {
  for (const xmlTreeElement* a : root.firstChild("library")->children("action")) {
    if (a->attr("id") == id) return a;
  }
  return nullptr;
}

TEST(GremlinRemapTest, R14FixtureWithLogRemapsAndIsStableOnItsOutput) {
  testing::TempDir dir;
  const fs::path input = dir / "flight.XML";
  testing::WriteFile(input, Fixture("flight-v14.xml"));
  testing::WriteFile(dir / "system.log", Fixture("system.log"));
  JoystickGremlinService service;

  auto first = service.RemapGremlinProfile(OwnToGame(3, 1), "  " + input.string() + " ");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->InputPath, input.string());
  EXPECT_EQ(first->OutputPath, (dir / "flight.ombrel.xml").string());
  EXPECT_EQ(first->Version, "v14");
  EXPECT_EQ(first->AddedMappings, 3);
  EXPECT_EQ(first->UpdatedMappings, 0);
  ASSERT_EQ(first->AppliedMappings.size(), 1u);
  // The GUID Joystick Gremlin logged for vJoy 3, lower-cased; the profile lists it already.
  const std::string own = "e2c1a003-0000-4000-8000-0000000000a3";
  EXPECT_EQ(first->AppliedMappings[0].SourceDeviceID, own);
  EXPECT_EQ(first->AppliedMappings[0].Inputs, 3);
  EXPECT_EQ(testing::ReadFile(input), Fixture("flight-v14.xml"));

  const std::string out = testing::ReadFile(first->OutputPath);
  EXPECT_TRUE(out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<profile version=\"14\" label=\"Flight\">\n    <inputs>\n"));
  auto root = Tree(out);
  // Button 3 reaches its map action through a second action-id; the hat goes to vJoy 2.
  EXPECT_EQ(R14InputsOf(*root, own), (std::vector<std::string>{"axis 2 -> vjoy 1 axis 2",
                                                               "button 5 -> vjoy 1 button 5",
                                                               "button 6 -> vjoy 1 button 6"}));
  EXPECT_EQ(root->firstChild("devices")->children("device").size(), 3u);
  EXPECT_EQ(root->firstChild("settings")->children("vjoy-input-id").size(), 2u);

  // The axis action is a copy of its template: unknown attributes and properties kept,
  // axis mode and scaling set.
  std::map<std::string, std::string> ids;
  for (const xmlTreeElement* in : root->firstChild("inputs")->children("input")) {
    if (in->firstChildText("device-id") == own && in->firstChildText("input-type") == "axis")
      ids["root"] = in->firstChild("action-configuration")->firstChildText("root-action");
  }
  const xmlTreeElement* root_action = ActionOf(*root, ids["root"]);
  ASSERT_NE(root_action, nullptr);
  EXPECT_EQ(root_action->attr("type"), "root");
  const xmlTreeElement* axis_action = ActionOf(*root, root_action->firstChild("actions")->firstChildText("action-id"));
  ASSERT_NE(axis_action, nullptr);
  ASSERT_EQ(axis_action->Attr.size(), 3u);
  EXPECT_EQ(axis_action->Attr[0].Name.Local, "id");
  EXPECT_EQ(axis_action->Attr[2].Name.Local, "note");
  std::vector<std::string> props;
  for (const xmlTreeElement* p : axis_action->children("property"))
    props.push_back(p->attr("type") + ":" + p->firstChildText("name") + "=" + p->firstChildText("value"));
  EXPECT_EQ(props, (std::vector<std::string>{"string:action-label=Pitch", "int:vjoy-device-id=1",
                                             "int:vjoy-input-id=2", "input_type:vjoy-input-type=axis",
                                             "axis_mode:axis-mode=absolute", "float:axis-scaling=1.0"}));

  // Again on the output: everything is found and rewritten, nothing added; the earlier
  // output stays as it was.
  auto second = service.RemapGremlinProfile(OwnToGame(3, 1), first->OutputPath);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->OutputPath, (dir / "flight.ombrel.ombrel.xml").string());
  EXPECT_EQ(second->AddedMappings, 0);
  EXPECT_EQ(second->UpdatedMappings, 3);
  EXPECT_EQ(testing::ReadFile(first->OutputPath), out);
  EXPECT_EQ(R14InputsOf(*Tree(testing::ReadFile(second->OutputPath)), own), R14InputsOf(*root, own));
}

TEST(GremlinRemapTest, R14SourceDeviceWithoutALog) {
  // Settings list vJoy 1 and 3 beside two vJoy devices: source 3 takes the second, as written.
  auto root = Tree(Fixture("flight-v14.xml"));
  auto r = generateGremlinR14(*root, {{3, 1}}, nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->AppliedMappings[0].SourceDeviceID, "E2C1A003-0000-4000-8000-0000000000A3");

  // A logged GUID the profile lacks is added as a device named "vJoy Device".
  root = Tree(Fixture("flight-v14.xml"));
  gremlinRuntimeVJoyIDs logged{{4, "ABCDEF00-0000-4000-8000-000000000004"}};
  r = generateGremlinR14(*root, {{4, 1}}, &logged);
  ASSERT_TRUE(r) << r.error().Message();
  const xmlTreeElement* last = root->firstChild("devices")->children("device").back();
  EXPECT_EQ(last->firstChildText("device-id"), "abcdef00-0000-4000-8000-000000000004");
  EXPECT_EQ(last->firstChildText("device-name"), "vJoy Device");
  std::vector<std::string> settings;
  for (auto* s : root->firstChild("settings")->children("vjoy-input-id")) settings.push_back(s->text());
  EXPECT_EQ(settings, (std::vector<std::string>{"1", "3", "4"}));
}

TEST(GremlinRemapTest, R14SettingsOrderChoosesTheDevice) {
  auto profile = [](const std::string& settings) {
    return "<profile version=\"14\"><devices>"
           "<device><device-id>A</device-id><device-name>vJoy Device</device-name></device>"
           "<device><device-id>B</device-id><device-name>vJoy Device</device-name></device>"
           "<device><device-id>S</device-id><device-name>Stick</device-name></device></devices>"
           "<settings>" + settings + "</settings><inputs><input><device-id>S</device-id>"
           "<input-type>button</input-type><input-id>1</input-id><action-configuration>"
           "<root-action>r</root-action></action-configuration></input></inputs><library>"
           "<action id=\"r\" type=\"root\"><actions><action-id>m</action-id></actions></action>"
           "<action id=\"m\" type=\"map-to-vjoy\"><property><name>vjoy-device-id</name>"
           "<value>1</value></property></action></library></profile>";
  };
  struct Case {
    std::string settings;
    int64_t source;
    std::string want;
  } cases[] = {
      {"<vjoy-input-id>4</vjoy-input-id><vjoy-input-id>3</vjoy-input-id>", 4, "A"},
      {"<vjoy-input-id>4</vjoy-input-id><vjoy-input-id>3</vjoy-input-id>", 3, "B"},
      {"<vjoy-input-id>4</vjoy-input-id>", 2, "B"},
      {"<vjoy-input-id>4</vjoy-input-id>", 3,
       "R14 profile does not contain a vJoy input device for vJoy 3"},
  };
  for (const Case& c : cases) {
    auto root = Tree(profile(c.settings));
    auto r = generateGremlinR14(*root, {{c.source, 1}}, nullptr);
    EXPECT_EQ(r ? r->AppliedMappings[0].SourceDeviceID : r.error().Message(), c.want) << c.settings;
  }
}

TEST(GremlinRemapTest, R14RemovesStaleInputsOfOtherVJoyDevices) {
  // vJoy device A (not a source) sends to target 1 and to vJoy 2: only the first goes.
  auto root = Tree(
      "<profile version=\"14\"><devices>"
      "<device><device-id>A</device-id><device-name>vJoy Device</device-name></device>"
      "<device><device-id>B</device-id><device-name>vJoy Device</device-name></device>"
      "<device><device-id>S</device-id><device-name>Stick</device-name></device></devices>"
      "<inputs><input><device-id>S</device-id><input-type>button</input-type><input-id>1</input-id>"
      "<action-configuration><root-action>r1</root-action></action-configuration></input>"
      "<input><device-id>a</device-id><input-type>button</input-type><input-id>1</input-id>"
      "<action-configuration><root-action>r1</root-action></action-configuration></input>"
      "<input><device-id>A</device-id><input-type>button</input-type><input-id>2</input-id>"
      "<action-configuration><root-action>r2</root-action></action-configuration></input>"
      "</inputs><library>"
      "<action id=\"r1\" type=\"root\"><actions><action-id>m1</action-id></actions></action>"
      "<action id=\"m1\" type=\"map-to-vjoy\"><property><name>vjoy-device-id</name><value>1</value></property></action>"
      "<action id=\"r2\" type=\"root\"><actions><action-id>m2</action-id></actions></action>"
      "<action id=\"m2\" type=\"map-to-vjoy\"><property><name>vjoy-device-id</name><value>2</value></property></action>"
      "</library></profile>");
  auto r = generateGremlinR14(*root, {{2, 1}}, nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  std::vector<std::string> left;
  for (auto* in : root->firstChild("inputs")->children("input"))
    left.push_back(in->firstChildText("device-id") + in->firstChildText("input-id"));
  EXPECT_EQ(left, (std::vector<std::string>{"S1", "A2", "B1"}));
  EXPECT_NE(ActionOf(*root, "m1"), nullptr);  // the dropped input's actions stay
}

TEST(GremlinRemapTest, R14Errors) {
  const std::string fixture = Fixture("flight-v14.xml");
  struct Case {
    std::string profile;
    gremlinRemapPair pair;
    std::string want;
  } cases[] = {
      {"<profile version=\"14\"><inputs/></profile>", {3, 1}, "R14 profile is missing inputs or library"},
      {"<profile version=\"14\"><inputs/><library/></profile>", {3, 1},
       "R14 profile does not list any vJoy input devices"},
      {"<profile version=\"14\"><inputs/><library/><devices><device><device-name>vJoy</device-name>"
       "</device></devices></profile>", {1, 2}, "R14 vJoy input device for vJoy 1 is missing a device-id"},
      {fixture, {3, 7}, "R14 profile has no mappings targeting vJoy 7"},
  };
  for (const Case& c : cases) {
    auto root = Tree(c.profile);
    auto r = generateGremlinR14(*root, {c.pair}, nullptr);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST(GremlinRemapTest, RuntimeIDsFromTheLog) {
  // The first "vjoy id 3" line comes before any GUID line and gives nothing; the later one
  // does. vJoy 4's counts match no GUID line.
  gremlinRuntimeVJoyIDs ids = parseR14VJoyDeviceIDsFromGremlinLog(Fixture("system.log"));
  EXPECT_EQ(ids, (gremlinRuntimeVJoyIDs{{1, "e2c1a001-0000-4000-8000-0000000000a1"},
                                        {3, "e2c1a003-0000-4000-8000-0000000000a3"}}));
  EXPECT_TRUE(parseR14VJoyDeviceIDsFromGremlinLog(
                  "vjoy id 3: (6, 16, 1) - MATCH\r\n"
                  "VJOY GUID=E2C1A003-0000-4000-8000-0000000000A3: (6,16,1)\r\n")
                  .empty());
  testing::TempDir dir;
  EXPECT_FALSE(gremlinR14RuntimeVJoyDeviceIDs(dir / "p.xml").has_value());
}

TEST(GremlinRemapTest, V9FixtureRemapsAndIsStableOnItsOutput) {
  testing::TempDir dir;
  const fs::path input = dir / "flight.xml";
  testing::WriteFile(input, Fixture("flight-v9.xml"));
  JoystickGremlinService service;
  auto first = service.RemapGremlinProfile(OwnToGame(3, 1), input.string());
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Version, "v9");
  EXPECT_EQ(first->AddedMappings, 3);
  EXPECT_EQ(first->UpdatedMappings, 0);
  EXPECT_EQ(first->AppliedMappings[0].SourceDeviceID, "{AB000003-0000-4000-8000-000000000003}");

  const std::string out = testing::ReadFile(first->OutputPath);
  // The new device, its attributes in order, with the Default mode holding axis 2, axis 4
  // (from its input id: the remap names no axis) and button 5; "02" is not vJoy 1's.
  const std::string device =
      "\n        <device device-guid=\"{AB000003-0000-4000-8000-000000000003}\" label=\"\" "
      "name=\"vJoy Device\" type=\"joystick\">\n"
      "            <mode name=\"Default\">\n"
      "                <axis description=\"\" id=\"2\">\n"
      "                    <container type=\"basic\">\n"
      "                        <action-set>\n"
      "                            <remap axis=\"2\" axis-scaling=\"1.0\" axis-type=\"absolute\" vjoy=\"1\"></remap>\n"
      "                        </action-set>\n"
      "                    </container>\n"
      "                </axis>\n";
  EXPECT_NE(out.find(device), std::string::npos) << out;
  EXPECT_NE(out.find("<axis description=\"\" id=\"4\">"), std::string::npos);
  EXPECT_NE(out.find("<remap button=\"5\" vjoy=\"1\"></remap>"), std::string::npos);
  EXPECT_EQ(out.find("button=\"9\" vjoy=\"1\""), std::string::npos);
  EXPECT_NE(out.find("<vjoy-input id=\"2\"></vjoy-input>\n        <vjoy-input id=\"3\"></vjoy-input>"),
            std::string::npos);

  auto second = service.RemapGremlinProfile(OwnToGame(3, 1), first->OutputPath);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->AddedMappings, 0);
  EXPECT_EQ(second->UpdatedMappings, 3);
  EXPECT_EQ(testing::ReadFile(second->OutputPath), out);
}

TEST(GremlinRemapTest, V9RewritesAnExistingInputsRemap) {
  auto root = Tree(
      "<profile version=\"5\"><devices>"
      "<device device-guid=\"{S}\"><mode name=\"Default\"><button id=\"1\"><container type=\"basic\">"
      "<action-set><remap button=\"3\" vjoy=\"1\"/></action-set></container></button></mode></device>"
      "<device device-guid=\" {v} \"><mode name=\"Default\"><button id=\"3\"><container type=\"tempo\">"
      "<action-set><remap button=\"8\" vjoy=\"4\" extra=\"x\"/><pause/></action-set></container>"
      "</button></mode></device></devices>"
      "<vjoy-devices><vjoy-device device-guid=\"{V}\"/></vjoy-devices></profile>");
  auto r = generateGremlinV9(*root, {{1, 1}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->UpdatedMappings, 1);
  EXPECT_EQ(r->AddedMappings, 0);
  auto out = encodeXMLTree(*root);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("<container type=\"basic\">\n                        <action-set>\n"
                      "                            <remap button=\"3\" vjoy=\"1\"></remap>\n"
                      "                            <pause></pause>"),
            std::string::npos)
      << *out;
}

TEST(GremlinRemapTest, V9Errors) {
  const std::string fixture = Fixture("flight-v9.xml");
  struct Case {
    std::string profile;
    gremlinRemapPair pair;
    std::string want;
  } cases[] = {
      {"<profile version=\"9\"/>", {1, 2}, "legacy profile is missing devices"},
      {"<profile version=\"9\"><devices/></profile>", {1, 2}, "legacy profile is missing vjoy-devices"},
      {"<profile version=\"9\"><devices/><vjoy-devices><vjoy-device/><vjoy-device/></vjoy-devices></profile>",
       {3, 1}, "legacy profile does not contain vJoy device 3"},
      {"<profile version=\"9\"><devices/><vjoy-devices><vjoy-device device-guid=\" \"/></vjoy-devices></profile>",
       {1, 2}, "legacy vJoy device 1 is missing a device-guid"},
      {fixture, {3, 2}, "legacy profile has no mappings targeting vJoy 2"},
  };
  for (const Case& c : cases) {
    auto root = Tree(c.profile);
    auto r = generateGremlinV9(*root, {c.pair});
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST(GremlinRemapTest, RemapPairs) {
  using M = engine::VJoyDeviceMapping;
  auto pairs = [](std::vector<M> m) {
    auto r = gremlinRemapPairsFromProfile(m);
    if (!r) return r.error().Message();
    std::string out;
    for (const auto& p : *r) out += std::to_string(p.SourceVJoyID) + ">" + std::to_string(p.TargetVJoyID) + " ";
    return out;
  };
  EXPECT_EQ(pairs({{1, 3, "remapped"}, {1, 3, "remapped"}}), "3>1 ");
  EXPECT_EQ(pairs({{1, 3, "remapped"}, {2, 3, "remapped"}}), "vJoy 3 is mapped to multiple game devices");
  EXPECT_EQ(pairs({{1, 4, "remapped"}, {1, 3, " Remapped "}}), "3>1 4>1 ");
  EXPECT_EQ(pairs({{1, 3, "direct"}, {2, 2, "remapped"}, {0, 3, "remapped"}, {1, 0, "remapped"}}),
            "add at least one remapped vJoy mapping to this profile first");
}

TEST(GremlinRemapTest, ServiceErrorsComeBeforeTheFileIsTouched) {
  JoystickGremlinService service;
  auto blank = service.RemapGremlinProfile(OwnToGame(3, 1), "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "select a Joystick Gremlin profile first");
  auto no_pairs = service.RemapGremlinProfile({}, "/no/such/profile.xml");
  ASSERT_FALSE(no_pairs);
  EXPECT_EQ(no_pairs.error().Message(), "add at least one remapped vJoy mapping to this profile first");
  auto missing = service.RemapGremlinProfile(OwnToGame(3, 1), "/no/such/profile.xml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("read Joystick Gremlin profile: ")) << missing.error().Message();

  // A hostile profile: nested far past what any reader or writer should walk.
  std::string deep = "<profile version=\"14\">";
  for (int i = 0; i < 300000; ++i) deep += "<a>";
  struct Case {
    std::string profile;
    std::string want;
  } cases[] = {
      {"<profile version=\"14\"", "parse Joystick Gremlin profile: XML syntax error: unexpected EOF in start tag"},
      {"<other version=\"14\"/>", "not a Joystick Gremlin profile"},
      {"<profile/>", "Joystick Gremlin profile is missing a version"},
      {"<profile version=\"abc\"/>", "invalid Joystick Gremlin profile version \"abc\""},
      {"<profile version=\"-2\"/>", "unsupported Joystick Gremlin profile version -2"},
      {deep, "parse Joystick Gremlin profile: XML elements are nested more than 256 deep"},
  };
  for (const Case& c : cases) {
    auto r = generateJoystickGremlinProfileWithOptions(c.profile, {{3, 1}}, nullptr);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  auto root = Tree("<profile version=\" 14 \"/>");
  EXPECT_EQ(*gremlinProfileVersion(*root), "v14");
  EXPECT_EQ(*gremlinProfileVersion(*Tree("<profile version=\"13\"/>")), "v9");
}

TEST(GremlinRemapTest, AFailedWriteLeavesNothingBehind) {
  testing::TempDir dir;
  testing::WriteFile(dir / "flight.xml", Fixture("flight-v9.xml"));
  fs::create_directory(dir / "flight.ombrel.xml");  // in the way of the output
  JoystickGremlinService service;
  auto r = service.RemapGremlinProfile(OwnToGame(3, 1), (dir / "flight.xml").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("write Ombrel Joystick Gremlin profile: "));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"flight.ombrel.xml", "flight.xml"}));
}

TEST(GremlinRemapTest, OutputPath) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\Gremlin\\flight.XML", "C:\\Gremlin\\flight.ombrel.xml"},
      {"C:\\Gremlin\\flight", "C:\\Gremlin\\flight.ombrel.xml"},
      {"C:\\Gremlin\\flight.txt", "C:\\Gremlin\\flight.txt.ombrel.xml"},
      {"/home/p/my.profiles/flight", "/home/p/my.profiles/flight.ombrel.xml"},
      {"C:\\my.profiles\\flight", "C:\\my.profiles\\flight.ombrel.xml"},
      {"/p/flight.ombrel.xml", "/p/flight.ombrel.ombrel.xml"},
  };
  for (const Case& c : cases) EXPECT_EQ(gremlinOutputPath(c.in), c.want) << c.in;
}

TEST(GremlinRemapTest, ResultJson) {
  GremlinRemapResult r{.InputPath = "in.xml", .OutputPath = "in.ombrel.xml", .Version = "v9",
                       .AddedMappings = 2, .AppliedMappings = {{3, 1, "", 2}}};
  base::JsonWriter w;
  WriteJson(w, r);
  EXPECT_EQ(*w.Finish(),
            R"({"inputPath":"in.xml","outputPath":"in.ombrel.xml","version":"v9","addedMappings":2,)"
            R"("updatedMappings":0,"appliedMappings":[{"sourceVJoyId":3,"targetVJoyId":1,"inputs":2}]})");
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

class FakeDialogs final : public FileDialogs {
 public:
  base::Result<std::string> OpenFile(const OpenFileDialogOptions& options) override {
    seen = options;
    return answer;
  }
  OpenFileDialogOptions seen{};
  base::Result<std::string> answer = std::string();
};

TEST(GremlinBrowseTest, OpensTheProfileDialog) {
  JoystickGremlinService service;
  EXPECT_FALSE(service.BrowseGremlinProfile());  // no window yet
  auto dialogs = std::make_shared<FakeDialogs>();
  service.SetContext(dialogs);
  auto cancelled = service.BrowseGremlinProfile();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  EXPECT_EQ(dialogs->seen.Title, "Select Joystick Gremlin Profile");
  ASSERT_EQ(dialogs->seen.Filters.size(), 1u);
  EXPECT_EQ(dialogs->seen.Filters[0].DisplayName, "Joystick Gremlin Profile");
  EXPECT_EQ(dialogs->seen.Filters[0].Pattern, "*.xml");
  EXPECT_EQ(dialogs->seen.DefaultDirectory, "");
  dialogs->answer = base::Fail(base::Error::New("dialog failed"));
  auto failed = service.BrowseGremlinProfile();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "dialog failed");
}

}  // namespace
}  // namespace ombrel::app
