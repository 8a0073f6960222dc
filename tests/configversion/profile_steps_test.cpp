#include <gtest/gtest.h>

#include "base/crypto/uuid.h"
#include "configversion/chains.h"
#include "configversion/raw_json.h"
#include "configversion/step_table.h"

namespace ombrel::configversion {
namespace {

const std::string kSevenAdded =
    R"("seat_general.v_emergency_exit","seat_general.v_eject","spaceship_general.v_self_destruct",)"
    R"("spaceship_mining.v_jettison_volatile_cargo","player.force_respawn",)"
    R"("incapacitated.incapacitatedRespawn","default.respawn")";

TEST(ProfileStepsTest, V0ToV1) {
  ExpectSteps(ProfilesChain(), {
      {"a bare array of two entries", 0,
       R"([{"name":"A","game":"Elite Dangerous"},
           {"name":"B","gameId":"x","pttReleaseDelay":0,"includeGameDefaults":false,"pttInputType":"kb"}])",
       R"({"version":1,"profiles":[)"
       R"({"autoSwitchMode":"disabled","game":"Elite Dangerous","gameId":"elite-dangerous","includeGameDefaults":true,"name":"A","pttReleaseDelay":200},)"
       R"({"autoSwitchMode":"disabled","gameId":"x","includeGameDefaults":false,"name":"B","pttReleaseDelay":200}]})"},
      {"the wrapper in any case loses its other members; no delay turns game defaults on", 0,
       R"({"other":1,"Profiles":[{"game":"elite dangerous","autoSwitchMode":"auto","pttReleaseDelay":null,)"
       R"("includeGameDefaults":false,"sequencesEnabled":true}]})",
       R"({"version":1,"profiles":[{"autoSwitchMode":"auto","game":"elite dangerous","includeGameDefaults":true,)"
       R"("pttReleaseDelay":200,"sequenceInterruptionMode":"halt","sequencesEnabled":true}]})"},
      {"legacy bindings become manual commands", 0,
       R"([{"bindings":[{"phrase":"gear","action":"G","type":"manual"},{"Phrase":"fire","action":"Mouse1","type":"mouse"}],)"
       R"("manualCommands":[]}])",
       R"({"version":1,"profiles":[{"autoSwitchMode":"disabled","bindings":[{"phrase":"gear","action":"G","type":"manual"},)"
       R"({"Phrase":"fire","action":"Mouse1","type":"mouse"}],"includeGameDefaults":true,"manualCommands":[)"
       R"({"id":"UUID","phrase":"gear","action":"G","actionType":"keyboard","enabled":true},)"
       R"({"id":"UUID","phrase":"fire","action":"Mouse1","actionType":"mouse","enabled":true}],"pttReleaseDelay":200}]})"},
      {"manual commands already there are kept", 0,
       R"([{"bindings":[{"phrase":"a","action":"b"}],"manualCommands":[{"id":"m1"}],"pttReleaseDelay":150}])",
       R"({"version":1,"profiles":[{"autoSwitchMode":"disabled","bindings":[{"phrase":"a","action":"b"}],)"
       R"("manualCommands":[{"id":"m1"}],"pttReleaseDelay":150}]})"},
      {"texts are escaped, raw members keep their order", 0,
       "{\"profiles\":[{\"name\":\"<b>&\",\"extra\":{\"z\":1, \"a\":\"\xE2\x80\xA8\"}}]}",
       R"({"version":1,"profiles":[{"autoSwitchMode":"disabled","extra":{"z":1,"a":"\u2028"},)"
       R"("includeGameDefaults":true,"name":"\u003cb\u003e\u0026","pttReleaseDelay":200}]})"},
      {"of repeated members the last one wins", 0, R"([{"gameId":"a","gameId":"b"}])",
       R"({"version":1,"profiles":[{"autoSwitchMode":"disabled","gameId":"b","includeGameDefaults":true,"pttReleaseDelay":200}]})"},
      {"null and an empty wrapper have no entries", 0, "null", R"({"version":1,"profiles":[]})"},
      {"a wrapper with null profiles", 0, R"({"profiles":null})", R"({"version":1,"profiles":[]})"},
      {"a text that begins with [ but is not JSON", 0, "[1,",
       "error: unmarshal profiles array: unexpected end of JSON input"},
      {"profiles that are not an array", 0, R"({"profiles":"x"})",
       "error: unmarshal profiles wrapper: json: cannot unmarshal string into an array"},
      {"an entry that is not an object", 0, R"([{},null])",
       "error: migrate profile 1: json: cannot unmarshal null into an object"},
      {"a binding that is not an object", 0, R"([{"bindings":["x"]}])",
       "error: migrate profile 0: unmarshal bindings: json: cannot unmarshal string into an object"},
      {"a binding phrase that is not a text", 0, R"([{"bindings":[{"phrase":5}]}])",
       "error: migrate profile 0: unmarshal bindings: field phrase: json: cannot unmarshal number into a string"},
  });
}

TEST(ProfileStepsTest, LegacyBindingsGetDistinctRandomIDs) {
  auto out = ProfilesChain().Steps.at(0)(R"([{"bindings":[{"action":"a"},{"action":"b"}]}])");
  ASSERT_TRUE(out) << out.error().Message();
  auto doc = DecodeObject(*out);
  ASSERT_TRUE(doc);
  auto entry = DecodeObject(DecodeArray(doc->at("profiles"))->at(0));
  auto commands = DecodeArray(entry->at("manualCommands"));
  ASSERT_EQ(commands->size(), 2u);
  std::string ids[2];
  for (int i = 0; i < 2; ++i) {
    ids[i] = getStringField(*DecodeObject(commands->at(i)), "id").first;
    auto uuid = base::ParseUUID(ids[i]);
    ASSERT_TRUE(uuid) << ids[i];
    EXPECT_EQ(uuid->Version(), 4);
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST(ProfileStepsTest, V1ToV2) {
  ExpectSteps(ProfilesChain(), {
      {"binding sets and binding files", 1,
       R"({"version":1,"keep":true,"profiles":[{"bindingFiles":[{"path":"a"},{"path":"b","bindingSetId":"s"}],)"
       R"("activeBindingSetId":null}]})",
       R"({"keep":true,"profiles":[{"activeBindingSetId":"","bindingFiles":[{"bindingSetId":"","path":"a"},)"
       R"({"bindingSetId":"s","path":"b"}],"bindingSets":[]}],"version":2})"},
      {"existing sets stay", 1, R"({"profiles":[{"bindingSets":[{"id":"x"}],"activeBindingSetId":"x","bindingFiles":[]}]})",
       R"({"profiles":[{"activeBindingSetId":"x","bindingFiles":[],"bindingSets":[{"id":"x"}]}],"version":2})"},
      {"absent profiles", 1, R"({"version":1})", R"({"profiles":[],"version":2})"},
      {"a binding file that is null", 1, R"({"profiles":[{"bindingFiles":[null]}]})",
       "error: migrate profile 0: unmarshal bindingFiles: json: cannot unmarshal null into an object"},
      {"profiles that are not an array", 1, R"({"profiles":{}})",
       "error: unmarshal profiles: json: cannot unmarshal object into an array"},
      {"a document that is not an object", 1, R"("x")",
       "error: unmarshal profiles wrapper: json: cannot unmarshal string into an object"},
  });
}

TEST(ProfileStepsTest, V2ToV3AndV3ToV4) {
  ExpectSteps(ProfilesChain(), {
      {"cache warming", 2,
       R"({"version":2,"profiles":[{"cacheWarmingEnabled":false},{"cacheWarmingEnabled":null},{}],"x":[1]})",
       R"({"profiles":[{"cacheWarmingEnabled":false},{"cacheWarmingEnabled":true},{"cacheWarmingEnabled":true}],)"
       R"("version":3,"x":[1]})"},
      {"an entry that is not an object", 2, R"({"profiles":[{},[]]})",
       "error: migrate profile 1: json: cannot unmarshal array into an object"},
      {"timings, and the confirm actions of Star Citizen only", 3,
       R"({"profiles":[{"gameId":"star-citizen","alwaysConfirmActions":["eject","mine","give_up","mine"]},)"
       R"({"gameId":"elite-dangerous","alwaysConfirmActions":["eject"],"bindingExecutionTimings":{"shortPressMs":50}}]})",
       R"({"profiles":[{"alwaysConfirmActions":["mine",)" + kSevenAdded +
           R"(],"bindingExecutionTimings":{"instantPressMs":25,"longPressMs":2000,"shortPressMs":80},)"
           R"("gameId":"star-citizen"},{"alwaysConfirmActions":["eject"],"bindingExecutionTimings":{"shortPressMs":50},)"
           R"("gameId":"elite-dangerous"}],"version":4})"},
      {"a Star Citizen list with a non-text and an added action", 3,
       R"({"profiles":[{"gameId":"star-citizen","alwaysConfirmActions":[5,"default.respawn"],"bindingExecutionTimings":null}]})",
       R"({"profiles":[{"alwaysConfirmActions":["","default.respawn","seat_general.v_emergency_exit",)"
       R"("seat_general.v_eject","spaceship_general.v_self_destruct","spaceship_mining.v_jettison_volatile_cargo",)"
       R"("player.force_respawn","incapacitated.incapacitatedRespawn"],)"
       R"("bindingExecutionTimings":{"instantPressMs":25,"longPressMs":2000,"shortPressMs":80},"gameId":"star-citizen"}],"version":4})"},
      {"a Star Citizen entry without a list", 3, R"({"profiles":[{"gameId":"star-citizen","alwaysConfirmActions":"eject","bindingExecutionTimings":{}}]})",
       R"({"profiles":[{"alwaysConfirmActions":[)" + kSevenAdded +
           R"(],"bindingExecutionTimings":{},"gameId":"star-citizen"}],"version":4})"},
  });
}

TEST(ProfileStepsTest, PersonalitySteps) {
  ExpectSteps(ProfilesChain(), {
      {"beep-boop, exactly", 4, R"({"profiles":[{"personalityId":"beep-boop"},{"personalityId":"Beep-Boop"}]})",
       R"({"profiles":[{"personalityId":"default"},{"personalityId":"Beep-Boop"}],"version":5})"},
      {"dynamic waiting responses for custom personalities", 5,
       R"({"profiles":[{"personalityId":"RSI_CLASSIC"},{"personalityId":"6f1c8a52-0d4e-4b7a-9c3e-2a5b8d9e0f11"},)"
       R"({},{"personalityId":" tactical ","dynamicWaitingResponses":null},{"personalityId":"x","dynamicWaitingResponses":false},)"
       R"({"personalityId":5}]})",
       R"({"profiles":[{"dynamicWaitingResponses":false,"personalityId":"RSI_CLASSIC"},)"
       R"({"dynamicWaitingResponses":true,"personalityId":"UUID"},{"dynamicWaitingResponses":false},)"
       R"({"dynamicWaitingResponses":false,"personalityId":" tactical "},{"dynamicWaitingResponses":false,"personalityId":"x"},)"
       R"({"dynamicWaitingResponses":false,"personalityId":5}],"version":6})"},
      {"renamed personalities", 7,
       R"({"profiles":[{"personalityId":"  RSI_Classic "},{"personalityId":"uee_navy"},{"personalityId":"custom-x"},)"
       R"({"personalityId":5}]})",
       R"({"profiles":[{"personalityId":"trailblazer"},{"personalityId":"fleet_officer"},{"personalityId":"custom-x"},)"
       R"({"personalityId":5}],"version":8})"},
  });
}

TEST(ProfileStepsTest, V6ToV7AutomaticDiscovery) {
  ExpectSteps(ProfilesChain(), {
      {"the rule", 6,
       R"({"profiles":[)"
       R"({"gameId":"star-citizen","autoSwitchMode":" Disabled ","createdAt":"t","updatedAt":" t"},)"
       R"({"gameId":"custom","autoSwitchMode":"disabled"},)"
       R"({"gameId":"Elite-Dangerous ","autoSwitchMode":"disabled","linkedExecutables":["a.exe"]},)"
       R"({"gameId":"ready-or-not","autoSwitchMode":"disabled","createdAt":"a","updatedAt":"b"},)"
       R"({"gameId":"dcs-world","autoSwitchMode":"disabled","linkedExecutables":[]},)"
       R"({"gameId":"msfs-2024","autoSwitchMode":"auto"},)"
       R"({"gameId":"unknown-game"},)"
       R"({"gameId":"arma-reforger","automaticDiscoveryConfigured":false,"autoSwitchMode":"auto"}]})",
       R"({"profiles":[)"
       R"({"autoSwitchMode":" Disabled ","automaticDiscoveryConfigured":false,"createdAt":"t","gameId":"star-citizen","updatedAt":" t"},)"
       R"({"autoSwitchMode":"disabled","automaticDiscoveryConfigured":true,"gameId":"custom"},)"
       R"({"autoSwitchMode":"disabled","automaticDiscoveryConfigured":true,"gameId":"Elite-Dangerous ","linkedExecutables":["a.exe"]},)"
       R"({"autoSwitchMode":"disabled","automaticDiscoveryConfigured":true,"createdAt":"a","gameId":"ready-or-not","updatedAt":"b"},)"
       R"({"autoSwitchMode":"disabled","automaticDiscoveryConfigured":false,"gameId":"dcs-world","linkedExecutables":[]},)"
       R"({"autoSwitchMode":"auto","automaticDiscoveryConfigured":true,"gameId":"msfs-2024"},)"
       R"({"automaticDiscoveryConfigured":true,"gameId":"unknown-game"},)"
       R"({"autoSwitchMode":"auto","automaticDiscoveryConfigured":false,"gameId":"arma-reforger"}],"version":7})"},
  });
}

TEST(ProfileStepsTest, VoiceSteps) {
  ExpectSteps(ProfilesChain(), {
      {"response language and the eleven retired voices", 8,
       R"({"profiles":[{"voiceId":"gemini-kore"},{"responseLanguage":null,"voiceId":"piper-libritts_r-medium"},)"
       R"({"responseLanguage":"fr","voiceId":"xai-eve-calm"}]})",
       R"({"profiles":[{"responseLanguage":"","voiceId":"piper-amy-medium"},)"
       R"({"responseLanguage":"","voiceId":"piper-libritts_r-medium"},)"
       R"({"responseLanguage":"fr","voiceId":"piper-amy-medium"}],"version":9})"},
      {"the twelfth retired voice", 9,
       R"({"profiles":[{"voiceId":"piper-libritts_r-medium"},{"voiceId":"gemini-kore"}]})",
       R"({"profiles":[{"voiceId":"piper-amy-medium"},{"voiceId":"gemini-kore"}],"version":10})"},
  });
}

}  // namespace
}  // namespace ombrel::configversion
