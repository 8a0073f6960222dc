// The steps of the settings, personalities, corrections and cache chains.
#include <gtest/gtest.h>

#include "configversion/chains.h"
#include "configversion/step_table.h"

namespace ombrel::configversion {
namespace {

TEST(SettingsStepsTest, EachStep) {
  ExpectSteps(SettingsChain(), {
      {"members sorted, version written", 0, R"({"b":1, "a":{"y":2,"x":1}})",
       R"({"a":{"y":2,"x":1},"b":1,"version":1})"},
      {"null is taken as an empty object", 0, "null", R"({"version":1})"},
      {"a bare array is not a settings document", 0, "[]",
       "error: json: cannot unmarshal array into an object"},
      {"setup complete", 1, R"({"setupComplete":true,"setupState":"x","version":1})",
       R"({"setupComplete":true,"setupState":"configured","version":2})"},
      {"setup never finished", 1, R"({"version":1})", R"({"setupState":"not_started","version":2})"},
      {"setup complete null", 1, R"({"setupComplete":null})",
       R"({"setupComplete":null,"setupState":"not_started","version":2})"},
      {"setup complete as a text", 1, R"({"setupComplete":"yes"})",
       "error: json: cannot unmarshal string into a boolean"},
      {"game discovery added", 2, "{}", R"({"gameDiscovery":{"scanRoots":[]},"version":3})"},
      {"game discovery null stays", 2, R"({"gameDiscovery":null})", R"({"gameDiscovery":null,"version":3})"},
      {"game discovery kept", 2, R"({"gameDiscovery":{"scanRoots":["D:\\Games"]}})",
       R"({"gameDiscovery":{"scanRoots":["D:\\Games"]},"version":3})"},
      {"primary profile removed", 3, R"({"primaryProfileId":"p","x":1})", R"({"version":4,"x":1})"},
      {"statistics unset", 4, "{}", R"({"analytics":{"anonymousStatistics":"unset"},"version":5})"},
      {"statistics choice reset", 4, R"({"analytics":{"z":1,"anonymousStatistics":"granted"}})",
       R"({"analytics":{"anonymousStatistics":"unset","z":1},"version":5})"},
      {"analytics null", 4, R"({"analytics":null})", R"({"analytics":{"anonymousStatistics":"unset"},"version":5})"},
      {"analytics not an object", 4, R"({"analytics":[]})",
       "error: json: cannot unmarshal array into an object"},
      {"epochs", 5, R"({"analytics":{"anonymousStatistics":"unset","productAnalyticsEpoch":7}})",
       R"({"analytics":{"anonymousStatistics":"unset","anonymousStatisticsEpoch":1,"productAnalyticsEpoch":1},"version":6})"},
      {"retired voice and null language", 6, R"({"voice":{"voiceId":"gemini-kore","responseLanguage":null}})",
       R"({"version":7,"voice":{"responseLanguage":"","voiceId":"piper-amy-medium"}})"},
      {"no voice", 6, "{}", R"({"version":7,"voice":{"responseLanguage":""}})"},
      {"voice kept", 6, R"({"voice":{"voiceId":"kokoro-af-x","responseLanguage":"de"}})",
       R"({"version":7,"voice":{"responseLanguage":"de","voiceId":"kokoro-af-x"}})"},
      {"voice not an object", 6, R"({"voice":"x"})", "error: json: cannot unmarshal string into an object"},
      {"the twelfth retired voice and its overrides", 7,
       R"({"voice":{"voiceId":"piper-libritts_r-medium","voiceOverrides":{"piper-libritts_r-medium":{"speed":1},"piper-amy-medium":{"speed":2}}}})",
       R"({"version":8,"voice":{"voiceId":"piper-amy-medium","voiceOverrides":{"piper-amy-medium":{"speed":2}}}})"},
      {"voice null stays", 7, R"({"voice":null})", R"({"version":8,"voice":null})"},
      {"no voice stays absent", 7, "{}", R"({"version":8})"},
      {"overrides null stay", 7, R"({"voice":{"voiceOverrides":null}})", R"({"version":8,"voice":{"voiceOverrides":null}})"},
      {"overrides not an object", 7, R"({"voice":{"voiceOverrides":5}})",
       "error: json: cannot unmarshal number into an object"},
      {"voice not an object", 7, R"({"voice":[]})", "error: json: cannot unmarshal array into an object"},
  });
}

TEST(ItemsStepsTest, PersonalitiesAndCorrections) {
  for (const MigrationChain* chain : {&PersonalitiesChain(), &CorrectionsChain()}) {
    ExpectSteps(*chain, {
        {"a bare array becomes the items", 0, " [ {\"id\":\"a\", \"name\":\"<x>\"} ]\n",
         R"({"items":[{"id":"a","name":"\u003cx\u003e"}],"version":1})"},
        {"an object keeps its members", 0, R"({"items":[],"z":true})", R"({"items":[],"version":1,"z":true})"},
        {"an array that is not JSON", 0, "[1,", "error: unexpected end of JSON input"},
        {"a text", 0, R"("s")", "error: json: cannot unmarshal string into an object"},
    });
  }
}

TEST(CacheStepsTest, GeneratedEntriesAreDropped) {
  ExpectSteps(CacheChain(), {
      {"version written", 0, R"({"entries":[]})", R"({"entries":[],"version":1})"},
      {"an array is not a cache", 0, "[]", "error: json: cannot unmarshal array into an object"},
      {"generated sources in any case and spacing", 1,
       R"({"version":1,"entries":[{"source":"AI_PREWARM "},{"Source":"supported_seed"},{"source":"learned","x":1},null]})",
       R"({"entries":[{"source":"learned","x":1},null],"version":2})"},
      {"no entries", 1, R"({"version":1})", R"({"entries":[],"version":2})"},
      {"null entries", 1, R"({"entries":null})", R"({"entries":[],"version":2})"},
      {"entries not an array", 1, R"({"entries":"x"})", "error: json: cannot unmarshal string into an array"},
      {"an entry that is not an object", 1, R"({"entries":[5]})",
       "error: json: cannot unmarshal number into an object"},
      {"a source that is not a text", 1, R"({"entries":[{"source":5}]})",
       "error: field source: json: cannot unmarshal number into a string"},
  });
}

}  // namespace
}  // namespace ombrel::configversion
