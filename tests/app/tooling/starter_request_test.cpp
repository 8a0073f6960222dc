// The starter request: its text forms, executable labels, build failures and the fingerprints'
// golden bytes and sensitivity.
#include <gtest/gtest.h>

#include "app/tooling/starter_fixture.h"
#include "app/tooling/starter_request.h"
#include "app/tooling/starter_text.h"

namespace ombrel::app {
namespace {

using testing::Action;
using testing::EligibleActions;
using testing::Profile;

TEST(StarterText, NormalisationFoldsDropsAndCollapses) {
  const std::vector<std::tuple<std::string, size_t, std::string>> cases{
      {"  open   the   map  ", 80, "open the map"},
      {"open\tthe\nmap", 80, "openthemap"},          // control characters go, they are no spaces
      {"zero\u200Bwidth soft\u00ADhyphen", 80, "zerowidth softhyphen"},  // format characters
      {"\uFF26\uFF55\uFF4C\uFF4C width", 80, "Full width"},              // NFKC
      {"abcdef", 3, "abc"},
      {"ab cd", 3, "ab"},  // cut at the limit, then trimmed
      {"\u00E9t\u00E9", 2, "\u00E9t"},  // code points, not bytes
  };
  for (const auto& [in, limit, want] : cases) EXPECT_EQ(normaliseStarterText(in, limit), want) << in;
}

TEST(StarterText, PhraseKeysAndEntryIDs) {
  EXPECT_EQ(starterPhraseKey("  Open, the MAP! "), "open the map");
  EXPECT_EQ(starterPhraseKey("hold {duration}"), "hold {duration}");
  EXPECT_EQ(starterPhraseKey("\uFF2D\uFF21\uFF30"), "map");
  EXPECT_EQ(starterPhraseKey("?!"), "");
  const std::string id = "3F2B8C1E-4D5A-4B6C-8D7E-9F0A1B2C3D4E ";
  EXPECT_EQ(starterEntryID(id, 1), "starter:3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e:01");
  EXPECT_EQ(starterEntryID(id, 20), "starter:3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e:20");
  EXPECT_EQ(starterEntryID(id, 0), "");
  EXPECT_EQ(starterEntryID(id, 21), "");
  EXPECT_EQ(starterEntryID("3f2b8c1e-4d5a-6b6c-8d7e-9f0a1b2c3d4e", 1), "") << "version 6";
  EXPECT_EQ(starterEntryID("3f2b8c1e-4d5a-4b6c-cd7e-9f0a1b2c3d4e", 1), "") << "variant";
  EXPECT_EQ(starterEntryID("not-a-uuid", 1), "");
}

TEST(StarterRequest, ExecutableLabelsAreSafeDistinctAndSorted) {
  const auto labels = starterExecutableLabels(
      {"C:\\Games\\Sky\\Sky.exe", "c:/games/sky/sky.EXE", "game.exe", "D:\\Alpha\\a.exe ",
       "/opt/zeta/", ""});
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0].ExecutableBasename, "Sky.exe");
  EXPECT_EQ(labels[0].ParentFolderBasename, "Sky");
  EXPECT_EQ(labels[1].ExecutableBasename, "a.exe");
  EXPECT_EQ(labels[1].ParentFolderBasename, "Alpha");
  EXPECT_EQ(labels[2].ExecutableBasename, "zeta");
  EXPECT_EQ(labels[2].ParentFolderBasename, "opt");
}

TEST(StarterRequest, BuildFailures) {
  StarterProfile p = Profile();
  EXPECT_EQ(buildStarterAPIRequest(nullptr, EligibleActions(), "en", "").error().Message(),
            "profile not found");
  auto composite = testing::Actions().back();
  EXPECT_EQ(buildStarterAPIRequest(&p, {composite}, "en", "").error().Message(),
            "no bound actions are available");
  engine::EffectiveAction unbound = Action("x", "X", "X");
  unbound.Binding.reset();
  EXPECT_EQ(buildStarterAPIRequest(&p, {unbound}, "en", "").error().Message(),
            "no bound actions are available");
  EXPECT_EQ(buildStarterAPIRequest(&p, {Action("jump", "J", "Jump", " \t ")}, "en", "")
                .error()
                .Message(),
            "bound action metadata is incomplete");
  StarterProfile unnamed = p;
  unnamed.Name = " ";
  EXPECT_EQ(buildStarterAPIRequest(&unnamed, EligibleActions(), "en", "").error().Message(),
            "profile labels are required");
  StarterProfile local = p;
  local.GameID = "local-mygame";
  EXPECT_EQ(buildStarterAPIRequest(&local, EligibleActions(), "en", "").error().Message(),
            "game content is unavailable");
}

TEST(StarterRequest, FingerprintsHashTheRecordsGoldenBytes) {
  StarterProfile p = Profile();
  auto r = buildStarterAPIRequest(&p, EligibleActions(), "en", "fr-CA");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SpeechLocale, "en-US");
  EXPECT_EQ(r->ResponseLocale, "fr-FR");
  EXPECT_EQ(r->SupportedGameID, "skygame");
  EXPECT_EQ(r->EffectiveGameID, "skygame");
  r = buildStarterAPIRequest(&p, EligibleActions(), "en-GB", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ActionSchemaFingerprint,
            "432db823d214dfc925f69e162778e434f3e96fe8c8f1bce771802e6aa7b5a0e5");
  EXPECT_EQ(r->BindingScopeFingerprint,
            "57a9d1264665b98acc2bcb4715fd266921dca463ea801c211ad5df8ad8b74dbf");
  EXPECT_EQ(r->SemanticGameFingerprint,
            "bddd310c60493b5b6e68797dabdccd84dc5e1f89ba9b0deac1bfb47613906cde");
  r->InputContextID = "ctx";
  EXPECT_EQ(
      EncodeStarterRequest(*r).value(),
      R"({"version":1,"generation_version":"starter-generation-v2","prompt_version":"starter-prompt-v3",)"
      R"("profile_display_name":"Pilot","software_display_name":"Sky Game","supported_game_id":"skygame",)"
      R"("game_id":"skygame","executables":[{"executable_basename":"sky.exe","parent_folder_basename":"Sky"}],)"
      R"("binding_scope_fingerprint":"57a9d1264665b98acc2bcb4715fd266921dca463ea801c211ad5df8ad8b74dbf",)"
      R"("action_schema_fingerprint":"432db823d214dfc925f69e162778e434f3e96fe8c8f1bce771802e6aa7b5a0e5",)"
      R"("speech_locale":"en-US","response_locale":"en-US","input_context_id":"ctx","input_policy_id":"",)"
      R"("output_policy_id":"","actions":[)"
      R"({"action_id":"boost","description":"Engine boost","category":"Movement","successive_calls":"allow","action_type":"keyboard","confirmation_required":false,"starter_eligible":true},)"
      R"({"action_id":"eject","description":"Eject seat","category":"Safety","successive_calls":"allow","action_type":"keyboard","confirmation_required":true,"starter_eligible":false},)"
      R"({"action_id":"jump","description":"Jump","category":"Movement","successive_calls":"allow","action_type":"keyboard","confirmation_required":false,"starter_eligible":true}]})");
}

TEST(StarterRequest, FingerprintsFollowTheirInputs) {
  StarterProfile p = Profile();
  const auto base = buildStarterAPIRequest(&p, EligibleActions(), "en", "").value();
  auto scopeOf = [](const StarterProfile& prof, const std::vector<engine::EffectiveAction>& a) {
    return buildStarterAPIRequest(&prof, a, "en", "").value().BindingScopeFingerprint;
  };
  StarterProfile renamed = p;
  renamed.ActiveBindingSetID = "alt";
  EXPECT_NE(scopeOf(renamed, EligibleActions()), base.BindingScopeFingerprint);
  auto rekeyed = EligibleActions();
  rekeyed[0].Binding->Key = "K";
  EXPECT_NE(scopeOf(p, rekeyed), base.BindingScopeFingerprint);
  auto more = EligibleActions();
  more.push_back(Action("land", "L", "Land"));
  const auto added = buildStarterAPIRequest(&p, more, "en", "").value();
  EXPECT_NE(added.BindingScopeFingerprint, base.BindingScopeFingerprint);
  EXPECT_NE(added.ActionSchemaFingerprint, base.ActionSchemaFingerprint);

  // Only the speech locale changes: the game's fingerprint moves, the schema stays unless
  // translations exist for the new locale.
  const auto german = buildStarterAPIRequest(&p, EligibleActions(), "de", "en").value();
  EXPECT_NE(german.SemanticGameFingerprint, base.SemanticGameFingerprint);
  EXPECT_EQ(german.ActionSchemaFingerprint, base.ActionSchemaFingerprint);
  auto translated = EligibleActions();
  translated[0].Translations = {{"de-DE", " Springen "}, {"fr-FR", "Sauter"}};
  const auto withText = buildStarterAPIRequest(&p, translated, "de", "en").value();
  EXPECT_NE(withText.ActionSchemaFingerprint, base.ActionSchemaFingerprint);
  EXPECT_EQ(withText.Actions[2].Translations, (std::map<std::string, std::string>{{"de-DE", "Springen"}}));
  const auto english = buildStarterAPIRequest(&p, translated, "en", "").value();
  for (const auto& a : english.Actions) EXPECT_TRUE(a.Translations.empty());
}

TEST(StarterRequest, ContentGamesHideTheCatalogueIDAndExecutables) {
  StarterProfile p = Profile();
  p.GameID = "local-sky";
  p.GameContent = gateway::ResolveContent{};
  p.GameContent->Source = "local";
  const auto r = buildStarterAPIRequest(&p, EligibleActions(), "en", "").value();
  EXPECT_EQ(r.SupportedGameID, "");
  EXPECT_TRUE(r.Executables.empty());
  EXPECT_EQ(r.GameID, "local-sky");
  StarterProfile plain = Profile();
  plain.GameID = "local-sky";
  plain.GameContentUnavailable = false;
  plain.CatalogueGameEnabled = false;
  EXPECT_FALSE(buildStarterAPIRequest(&plain, EligibleActions(), "en", ""));
}

TEST(StarterRequest, TranslationFingerprintsCoverEveryOtherLanguage) {
  auto actions = EligibleActions();
  auto fps = effectiveActionTranslationFingerprints(actions);
  EXPECT_EQ(fps.size(), 5u);
  EXPECT_FALSE(fps.contains("en-US"));
  const std::string emptyFrench = fps.at("fr-FR");
  actions[0].Translations = {{"fr-FR", "Sauter"}};
  fps = effectiveActionTranslationFingerprints(actions);
  EXPECT_NE(fps.at("fr-FR"), emptyFrench);
  EXPECT_EQ(fps.at("fr-FR").size(), 64u);
}

}  // namespace
}  // namespace ombrel::app
