#include "app/voiceengine/profile/game_identity.h"

#include <gtest/gtest.h>

namespace ombrel::app {
namespace {

ProfileIdentity Profile(std::string id, std::string gameId, std::vector<std::string> paths = {},
                        std::string game = "") {
  ProfileIdentity p;
  p.ID = std::move(id);
  p.GameID = std::move(gameId);
  p.Game = std::move(game);
  for (std::string& path : paths) p.LinkedExecutables.push_back({"", std::move(path), "file_path"});
  return p;
}

TEST(GameIdentityTest, ResolveGameIDTable) {
  struct Case {
    const char* what;
    ProfileIdentity profile;
    std::string want;
  };
  const std::vector<Case> cases{
      {"an ordinary game ID, trimmed", Profile("p1", "  elite-dangerous "), "elite-dangerous"},
      {"custom in any case, no executable", Profile("p2", "CuStOm"), "profile:p2"},
      {"global", Profile("p3", " global "), "profile:p3"},
      {"one linked executable",
       Profile("p4", "custom",
               {R"("C:\Games\Elite Dangerous\EliteDangerous64.exe")"}),
       "exe:elite-dangerous:elitedangerous64.exe"},
      {"two executables: the profile's own ID, not its stored pseudo ID",
       Profile("p5", "profile:other", {"C:/A/a.exe", "C:/B/b.exe"}), "profile:p5"},
      {"a bare file name yields no executable ID", Profile("p6", "", {"game.exe"}), "profile:p6"},
      {"a punctuation-only folder yields no executable ID",
       Profile("p7", "custom", {"C:/!!!/game.exe"}), "profile:p7"},
      {"no ID: the game name", Profile(" ", "custom", {}, "  My Game "), "My Game"},
      {"letters of other scripts stay",
       Profile("p8", "", {"/opt/Ça Va—Jeu/Spiel_2.x86_64"}), "exe:ça-va-jeu:spiel_2.x86_64"},
  };
  for (const Case& c : cases) EXPECT_EQ(profileResolveGameID(&c.profile), c.want) << c.what;
  EXPECT_EQ(profileResolveGameID(nullptr), "");
}

TEST(GameIdentityTest, SlugsAndPseudoIDs) {
  EXPECT_EQ(slugGameIDPart("  --Star  Citizen!! ", false), "star-citizen");
  EXPECT_EQ(slugGameIDPart("Game.v2.EXE", true), "game.v2.exe");
  EXPECT_EQ(slugGameIDPart("Game.v2.EXE", false), "game-v2-exe");
  EXPECT_EQ(slugGameIDPart("...", false), "");
  EXPECT_EQ(linkedExecutableGameID("x", "'/a//b/'", ""), "exe:a:b");
  EXPECT_EQ(linkedExecutableGameID("x", "   ", ""), "");
  for (const char* pseudo : {"", " ", "Custom", "GLOBAL", "profile:x", " Profile:Y"}) {
    EXPECT_TRUE(isPseudoProfileGameID(pseudo)) << pseudo;
  }
  EXPECT_FALSE(isPseudoProfileGameID("customs"));
}

TEST(GameIdentityTest, VisionGameName) {
  ProfileIdentity p = Profile("p", "custom", {}, " Global ");
  p.Name = " Mine ";
  EXPECT_EQ(visionProfileGameName(&p), "Mine");
  p.Game = " Elite ";
  EXPECT_EQ(visionProfileGameName(&p), "Elite");
  EXPECT_EQ(visionProfileGameName(nullptr), "");
}

TEST(GameIdentityTest, ContentAuthorityAndAvailability) {
  gateway::ResolveContent content;
  content.Source = "community";
  content.PackageID = "pkg";
  std::map<std::string, EffectiveGameConfig> games{
      {"community-ok", {"community", false, content}},
      {"community-off", {"community", true, content}},
      {"local-bare", {"local", false, std::nullopt}},
      {"first-party", {"catalogue", true, std::nullopt}},
  };
  GameConfigLookup lookup = [&](const std::string& id) -> std::optional<EffectiveGameConfig> {
    auto it = games.find(id);
    if (it == games.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string gameId;
    bool unavailable;
  };
  for (const Case& c : std::vector<Case>{{" community-ok ", false},
                                         {"community-off", true},
                                         {"local-bare", true},
                                         {"first-party", false},
                                         {"community-unknown", true},
                                         {"local-x", true},
                                         {"custom-x", true},
                                         {"COMMUNITY-x", false},
                                         {"elite", false}}) {
    ProfileIdentity p = Profile("p", c.gameId);
    EXPECT_EQ(profileContentUnavailable(&p, lookup), c.unavailable) << c.gameId;
  }
  EXPECT_FALSE(profileContentUnavailable(nullptr, lookup));

  ProfileIdentity p = Profile("p", "community-ok");
  std::optional<gateway::ResolveContent> copy = profileResolveContent(&p, lookup);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->PackageID, "pkg");
  p.GameID = "first-party";
  EXPECT_FALSE(profileResolveContent(&p, lookup));
  EXPECT_FALSE(profileResolveContent(nullptr, lookup));
}

TEST(GameIdentityTest, ProfileVoiceAndProvider) {
  ProfileIdentity p;
  p.VoiceID = " kokoro-af-heart ";
  p.FeedbackMode = "  TONE ";
  EXPECT_EQ(profileVoiceID(&p), "tone-only");
  p.FeedbackMode = "silent";
  EXPECT_EQ(profileVoiceID(&p), "silent");
  p.FeedbackMode = "voice";
  EXPECT_EQ(profileVoiceID(&p), "kokoro-af-heart");
  p.VoiceID = " ";
  EXPECT_EQ(profileVoiceID(&p), "piper-amy-medium");
  EXPECT_EQ(profileVoiceID(nullptr), "piper-amy-medium");

  EXPECT_EQ(ttsProviderForVoiceID("piper-amy-medium"), "piper");
  EXPECT_EQ(ttsProviderForVoiceID("sapi-default"), "sapi");
  EXPECT_EQ(ttsProviderForVoiceID("tone-only"), "");
  EXPECT_EQ(ttsProviderForVoiceID("no-such-voice"), "");
}

}  // namespace
}  // namespace ombrel::app
