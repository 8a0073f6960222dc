#include "app/communitygames/community_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/runtime_games.h"
#include "app/shell/bridge/bridge_args.h"
#include "base/files/read_file.h"
#include "base/crypto/uuid.h"
#include "community_fixture.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

TEST(CommunityIdentity, IDRulesKeepEveryIDToOnePathSegment) {
  const std::string longest(120, 'a');
  for (const std::string& ok : {std::string("pkg"), std::string("two words"), longest})
    EXPECT_TRUE(validCommunityID(ok)) << ok;
  for (const std::string& bad :
       {std::string(""), std::string(121, 'a'), std::string(" pkg"), std::string("pkg "), std::string("a/b"),
        std::string("a\\b"), std::string("a?b"), std::string("a#b"), std::string("a%2e"), std::string("."),
        std::string(".."), std::string("../rating"), std::string("a\x01"), std::string("a\x7f")})
    EXPECT_FALSE(validCommunityID(bad)) << bad;
  EXPECT_EQ(communityGameID("pkg"), communityGameID("pkg"));
  EXPECT_EQ(communityGameID("pkg").size(), std::string("community-").size() + 40);
}

// The registry's records as the UI is answered, with nullable and optional fields set and left
// out (a whole double as an integer, as the one encoder writes numbers), and read back from
// replies that carry keys this version does not know.
template <typename T>
std::string UiAnswer(const T& record) {
  return RecordJson(record).value().dump();
}

TEST(CommunityRecords, AnswersToTheUiKeepTheirFormAndReadBack) {
  CommunityRelease release{"r1", "pkg", "pub", "Pub", "1.0.0", std::string(64, 'a'), 10, "1.0.0", "", "MIT", "", "published",
                           "2025-01-01T00:00:00Z"};
  CommunityPackage full{"pkg", "pub", "Pub", "Pack <1>", "game", "d", 5, 2, "active", "2025-02-01T00:00:00Z",
                        CommunityRemovalRequest{"2025-01-01T00:00:00Z", "spam", std::nullopt}, 4.5, 3, release,
                        {release}, R"({"b":1,"a":[true]})"};
  CommunityPackage bare{};
  struct Case {
    const char* name;
    std::string got, want;
  };
  const std::string releaseJson =
      R"({"attribution":"","createdAt":"2025-01-01T00:00:00Z","digest":")" + std::string(64, 'a') +
      R"(","id":"r1","licence":"MIT","minClientVersion":"1.0.0","packageId":"pkg","publisherId":"pub",)"
      R"("publisherName":"Pub","releaseNotes":"","size":10,"status":"published","version":"1.0.0"})";
  const Case cases[] = {
      {"full package", UiAnswer(full),
       R"({"description":"d","downloadCount":5,"downloadsLast7Days":2,"id":"pkg","latestRelease":)" + releaseJson +
           R"(,"name":"Pack <1>","pack":{"a":[true],"b":1},"publisherId":"pub","publisherName":"Pub",)"
           R"("ratingAverage":4.5,"ratingCount":3,"releases":[)" + releaseJson +
           R"(],"removalRequest":{"reason":"spam","requestedAt":"2025-01-01T00:00:00Z","scheduledFor":null},)"
           R"("removalScheduledFor":"2025-02-01T00:00:00Z","state":"active","targetGame":"game"})"},
      {"bare package", UiAnswer(bare),
       R"({"description":"","downloadCount":0,"downloadsLast7Days":0,"id":"","name":"","publisherId":"",)"
       R"("publisherName":"","ratingAverage":null,"ratingCount":0,"removalScheduledFor":null,"state":"","targetGame":""})"},
      {"rating", UiAnswer(CommunityRating{4.0, 2, 5}), R"({"myStars":5,"ratingAverage":4,"ratingCount":2})"},
      {"no rating", UiAnswer(CommunityRating{}), R"({"myStars":null,"ratingAverage":null,"ratingCount":0})"},
      {"game", UiAnswer(CommunityGameSummary{"k", "T", 1, 2, 3, std::nullopt, 0}),
       R"({"downloadCount":2,"downloadsLast7Days":3,"key":"k","profileCount":1,"ratingAverage":null,"ratingCount":0,"title":"T"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  CommunityPackage back;
  json reply = json::parse(UiAnswer(full));
  reply["later"] = {{"x", 1}};
  ASSERT_FALSE(readRegistryRecord(reply, back));
  EXPECT_EQ(back.Name, full.Name);
  EXPECT_EQ(back.RemovalScheduledFor, full.RemovalScheduledFor);
  ASSERT_TRUE(back.RemovalRequest.has_value());
  EXPECT_EQ(back.RemovalRequest->Reason, "spam");
  EXPECT_EQ(back.LatestRelease, full.LatestRelease);
  EXPECT_EQ(back.Releases, full.Releases);
  EXPECT_EQ(back.Pack, R"({"a":[true],"b":1})");
  CommunityGamesResult games;
  ASSERT_FALSE(readRegistryRecord(json::parse(R"({"games":[{"key":"k","ratingAverage":2}],"nextCursor":"c","x":0})"), games));
  ASSERT_EQ(games.Games.size(), 1u);
  EXPECT_EQ(games.Games[0].RatingAverage, 2.0);
  EXPECT_EQ(games.NextCursor, "c");
  struct Bad {
    const char* reply;
    const char* error;
  };
  for (const Bad& b : {Bad{R"({"id":1})", "id: not a string"}, Bad{R"({"downloadCount":1.5})", "downloadCount: not an integer"},
                       Bad{R"({"ratingAverage":"x"})", "ratingAverage: not a number"},
                       Bad{R"({"removalRequest":[]})", "not an object"}, Bad{R"({"releases":{}})", "releases: not a list"},
                       Bad{"[]", "not an object"}}) {
    CommunityPackage p;
    base::Error err = readRegistryRecord(json::parse(b.reply), p);
    EXPECT_EQ(err ? err.Message() : "ok", b.error) << b.reply;
  }
  auto sub = readSubmission(json::parse(R"({"version":"1.0.0","pack":{"b":2,"a":1},"other":true})"));
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->Version, "1.0.0");
  EXPECT_EQ(sub->Pack, R"({"a":1,"b":2})");
  EXPECT_EQ(readSubmission(json::parse(R"({"licence":3})")).error().Message(), "licence: not a string");
  EXPECT_EQ(readSubmission(json::parse("[]")).error().Message(), "invalid community submission");
}

TEST(CommunityIdentity, MinimumClientVersionIsStrictSemver) {
  struct Case {
    const char* minimum;
    bool compatible;
  } cases[] = {{"", false},          {"1.5", false},        {"v1.0.0", false}, {"1.5.0", true},
               {"1.5.0-rc.1", true}, {"1.4.9", true},       {"1.5.1", false},  {"2.0.0", false}};
  for (const Case& c : cases) EXPECT_EQ(communityCompatibleWith(c.minimum, "1.5.0"), c.compatible) << c.minimum;
  EXPECT_FALSE(communityCompatibleWith("1.0.0", "not a version"));
}

TEST_F(CommunityServiceTest, InstallWritesContentSubscriptionAndCommunityLayerAndPostsReceiptOnce) {
  auto s = service();
  auto installed = s->Install("pkg");
  ASSERT_TRUE(installed.has_value()) << installed.error().Message();
  EXPECT_EQ(installed->Status, "installed");
  EXPECT_EQ(installed->GameID, communityGameID("pkg"));
  EXPECT_EQ(readText(registryDir() / "content" / (registry.digest() + ".json")), registry.content);
  const json subs = json::parse(readText(registryDir() / "subscriptions.json"));
  EXPECT_EQ(subs["installations"]["pkg"]["release"]["id"], "r1");

  const json stack = json::parse(readText(gameFile("pkg")));
  EXPECT_EQ(stack["origin"], "community");
  ASSERT_EQ(stack["layers"].size(), 1u);
  EXPECT_EQ(stack["layers"][0]["id"], "community");
  EXPECT_EQ(stack["layers"][0]["source"], "community");
  EXPECT_EQ(stack["layers"][0]["settings"]["definitionGame"], "fleet");

  auto [game, known] = runtimeEffectiveGameConfig(communityGameID("pkg"));
  ASSERT_TRUE(known);
  EXPECT_FALSE(game.Disabled);
  ASSERT_TRUE(game.ContentAuthority.has_value());
  EXPECT_EQ(game.ContentAuthority->Source, "community");
  EXPECT_EQ(game.ContentAuthority->Digest, registry.digest());

  {
    std::lock_guard l(registry.mu);
    ASSERT_EQ(registry.attempts.size(), 1u);
    EXPECT_TRUE(base::IsValidUUID(registry.attempts[0]));
    ASSERT_EQ(registry.completions.size(), 1u);
    EXPECT_EQ(json::parse(registry.completions[0])["token"], registry.receipt);
  }
  // Reinstalling the current release repairs without counting or posting again.
  ASSERT_TRUE(s->Install("pkg").has_value());
  std::lock_guard l(registry.mu);
  ASSERT_EQ(registry.attempts.size(), 2u);
  EXPECT_EQ(registry.attempts[1], "");
  EXPECT_EQ(registry.completions.size(), 1u);
}

TEST_F(CommunityServiceTest, PendingReceiptIsPostedOnceAfterARestart) {
  registry.completionStatus = 503;
  ASSERT_TRUE(service()->Install("pkg").has_value());
  EXPECT_NE(readText(registryDir() / "download-outbox.json").find(registry.receipt), std::string::npos);

  registry.completionStatus = 200;
  auto restarted = service();
  ASSERT_TRUE(restarted->Install("pkg").has_value());  // a repair: flushes the outbox
  ASSERT_TRUE(restarted->Install("pkg").has_value());
  ASSERT_TRUE(service()->Install("pkg").has_value());
  std::lock_guard l(registry.mu);
  ASSERT_EQ(registry.completions.size(), 1u);
  EXPECT_EQ(json::parse(registry.completions[0])["packageId"], "pkg");
  EXPECT_EQ(readText(registryDir() / "download-outbox.json"), "{}");
}

// A damaged outbox is set aside with what it held before the next write, never overwritten.
TEST_F(CommunityServiceTest, ADamagedOutboxIsSetAsideNotOverwritten) {
  registry.completionStatus = 503;
  std::filesystem::create_directories(registryDir());
  const std::string damaged = R"({"7d444840-9dc0-11d1-b245-5ffdce74fad2": {"token": )";
  testing::WriteFile(registryDir() / "download-outbox.json", damaged);
  ASSERT_TRUE(service()->Install("pkg").has_value());
  const auto aside = testing::NamesStartingWith(registryDir(), "download-outbox.json.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readText(registryDir() / aside[0]), damaged);
  EXPECT_NE(readText(registryDir() / "download-outbox.json").find(registry.receipt), std::string::npos);
}

TEST_F(CommunityServiceTest, DownloadsThatFailVerificationInstallNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"one tampered byte",
       [&] {
         registry.served = registry.content;
         registry.served[20] ^= 1;
       },
       "community download integrity mismatch"},
      {"short content", [&] { registry.served = registry.content.substr(1); }, "community download size mismatch"},
      {"newer client needed", [&] { registry.minClient = "2.0.0"; }, "community release requires a newer compatible client"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry.served.clear();
    registry.minClient = "1.0.0";
    c.arrange();
    auto s = service();
    auto installed = s->Install("pkg");
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().Message(), c.error);
    EXPECT_EQ(filesIn(registryDir() / "content"), 0u);
    EXPECT_FALSE(std::filesystem::exists(registryDir() / "subscriptions.json"));
    EXPECT_FALSE(std::filesystem::exists(gameFile("pkg")));
    EXPECT_TRUE(s->GetInstallations().empty());
  }
}

TEST_F(CommunityServiceTest, UsersMaySwitchOrMoveTheCommunityLayerButNotEditOrDropIt) {
  auto s = service();
  ASSERT_TRUE(s->Install("pkg").has_value());
  const std::string game = communityGameID("pkg");
  auto stack = definitions->GetDefinitions(game);
  ASSERT_TRUE(stack.has_value()) << stack.error().Message();

  GameDefinitionStack edited = *stack;
  edited.Layers[0].Content += "# changed\n";
  EXPECT_EQ(definitions->SaveDefinitions(edited).error().Message(), "community source is immutable");
  edited = *stack;
  edited.Layers[0].Settings.Name = "Renamed";
  EXPECT_EQ(definitions->SaveDefinitions(edited).error().Message(), "community source is immutable");
  edited = *stack;
  edited.Layers.clear();
  EXPECT_EQ(definitions->SaveDefinitions(edited).error().Message(), "use Uninstall to remove community source");
  edited = *stack;
  edited.Layers.push_back(edited.Layers[0]);
  EXPECT_EQ(definitions->SaveDefinitions(edited).error().Message(), "community source is service-owned");

  edited = *stack;
  edited.Layers[0].Enabled = false;
  auto saved = definitions->SaveDefinitions(edited);
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  EXPECT_FALSE(saved->Layers[0].Enabled);

  // A community layer put into a local game by hand is refused too.
  auto local = definitions->CreateGame("Mine");
  ASSERT_TRUE(local.has_value());
  GameDefinitionStack forged = *local;
  forged.Layers.push_back(stack->Layers[0]);
  EXPECT_EQ(definitions->SaveDefinitions(forged).error().Message(), "community source is service-owned");

  // The switch survives a reinstall, and an uninstall keeps the user's stack, disabled.
  ASSERT_TRUE(s->Install("pkg").has_value());
  EXPECT_FALSE(definitions->GetDefinitions(game)->Layers[0].Enabled);
  ASSERT_FALSE(s->Uninstall("pkg"));
  const json file = json::parse(readText(gameFile("pkg")));
  EXPECT_TRUE(file["layers"].empty());
  EXPECT_EQ(file["community"]["status"], "uninstalled");
  EXPECT_TRUE(runtimeEffectiveGameConfig(game).first.Disabled);
  EXPECT_TRUE(s->GetInstallations().empty());
  EXPECT_EQ(s->Uninstall("pkg").Message(), "community installation not found");
}

TEST_F(CommunityServiceTest, StoredCommunityLayerThatDiffersFromItsPackFailsToLoad) {
  ASSERT_TRUE(service()->Install("pkg").has_value());
  json file = json::parse(readText(gameFile("pkg")));
  file["layers"][0]["name"] = "Other";
  std::ofstream(gameFile("pkg"), std::ios::trunc) << file.dump();
  auto fresh = std::make_shared<GameDefinitionService>(defaults, dir.path() / "game-definitions", &random);
  base::Error err = fresh->startup(nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("community source content is immutable"), std::string::npos) << err.Message();
}

TEST_F(CommunityServiceTest, UnsafeIDsAreRefusedBeforeAnyRequest) {
  auto s = service();
  setToken("tok");
  for (const std::string& id : {std::string("../rating"), std::string(".."), std::string("."), std::string("a\x7f")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(s->GetPackage(id).error().Message(), "invalid package identity");
    EXPECT_EQ(s->GetRating(id).error().Message(), "invalid package identity");
    EXPECT_EQ(s->SetRating(id, 3).error().Message(), "rating must be between 0 and 5 stars");
    EXPECT_EQ(s->Report(id, "spam").Message(), "invalid package report");
    EXPECT_FALSE(s->Install(id).has_value());
  }
  EXPECT_EQ(registry.requestCount(), 0u);
}

TEST_F(CommunityServiceTest, LocalChecksAndSignInComeBeforeTheNetwork) {
  auto s = service();
  EXPECT_EQ(s->SearchGames("", "", "").error().Message(), "invalid community game search");
  EXPECT_EQ(s->SearchGameProfiles("g", "newest", "").error().Message(), "invalid community profile search");
  EXPECT_EQ(s->SetRating("pkg", 6).error().Message(), "rating must be between 0 and 5 stars");
  EXPECT_EQ(s->Report("pkg", "   ").Message(), "invalid package report");
  const std::string signIn = "sign in with a verified account to manage community content";
  EXPECT_EQ(s->GetPublisher().error().Message(), signIn);
  EXPECT_EQ(s->CreatePackage("x").error().Message(), signIn);
  EXPECT_EQ(s->SubmitRelease("../x", {}).error().Message(), signIn);
  EXPECT_EQ(registry.requestCount(), 0u);
  EXPECT_EQ(service("http://example.com")->SearchGames("", "title", "").error().Message(),
            "invalid community registry origin");
  // Plain http to any loopback address is this computer, as for every other request.
  for (const char* host : {"http://127.0.0.2:9/", "http://[::1]:9/", "http://LocalHost:9/"}) {
    auto refused = service(host)->SearchGames("", "title", "");
    ASSERT_FALSE(refused.has_value()) << host;
    EXPECT_NE(refused.error().Message(), "invalid community registry origin") << host;
  }
}

TEST_F(CommunityServiceTest, AccountChangeDuringAChangeReportsWhatTheRegistryDid) {
  auto s = service();
  setToken("first");
  registry.onCreate = [this] { setToken("second"); };
  auto made = s->CreatePackage("x");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_EQ(made->ID, "made");
  EXPECT_EQ(registry.created, 1);
  setToken("first");
  EXPECT_EQ(s->GetPublisher().error().Message(), "community account changed during the request");
}

TEST_F(CommunityServiceTest, ResponseCacheRevalidatesAndStaysWithinItsBound) {
  auto s = service();
  auto first = s->SearchGames("fleet ships", "title", "");
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto again = s->SearchGames("fleet ships", "title", "");  // answered 304 from the stored entry
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  ASSERT_EQ(again->Games.size(), 1u);
  EXPECT_EQ(again->Games[0].Key, "fleet ships");

  for (int i = 0; i < 1000; i++) ASSERT_TRUE(s->SearchGames("q" + std::to_string(i), "title", "").has_value());
  EXPECT_LE(filesIn(registryDir() / "http"), 256u);
  // The newest entries are the ones kept.
  EXPECT_TRUE(s->SearchGames("q999", "title", "").has_value());
}

TEST_F(CommunityServiceTest, RedirectsAreTransportFailures) {
  EXPECT_EQ(service()->GetPackage("moved").error().Message(),
            "community registry is unavailable; retained installed content remains local");
}

TEST_F(CommunityServiceTest, RollbackNeedsAListedPublishedRelease) {
  auto s = service();
  EXPECT_EQ(s->Rollback("pkg", "r1").error().Message(), "package is not installed");
  ASSERT_TRUE(s->Install("pkg").has_value());
  EXPECT_EQ(s->Rollback("pkg", "nope").error().Message(), "published rollback release not found");
  EXPECT_EQ(s->Rollback("pkg", "draft").error().Message(), "invalid published community release");
  ASSERT_TRUE(s->Rollback("pkg", "r1").has_value());
}

TEST_F(CommunityServiceTest, DamagedSubscriptionsKeepTheServiceReadOnly) {
  std::filesystem::create_directories(registryDir());
  std::ofstream(registryDir() / "subscriptions.json")
      << R"({"installations":{"pkg":{"packageId":"other","gameId":"x","release":{}}}})";
  auto s = service();
  EXPECT_TRUE(s->loadError());
  auto list = s->GetInstallations();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Status, "unavailable");
  EXPECT_EQ(s->Install("pkg").error().Message(), "community subscriptions could not be loaded safely");
  EXPECT_EQ(s->Uninstall("pkg").Message(), "community subscriptions could not be loaded safely");
  EXPECT_EQ(readText(registryDir() / "subscriptions.json"),
            R"({"installations":{"pkg":{"packageId":"other","gameId":"x","release":{}}}})");
}

// Subscriptions whose releases carry long notes grow the file toward what a start reads: the
// install past it is refused, naming the limit, and leaves the file and the game folder as they
// were; a new start loads every subscription saved.
TEST_F(CommunityServiceTest, AnInstallTheNextStartCouldNotReadIsRefused) {
  registry.releaseNotes = std::string(200'000, 'n');
  auto s = service();
  int saved = 0;
  base::Error refused;
  for (int i = 0; i < 30 && !refused; ++i) {
    auto made = s->Install("pkg" + std::to_string(i));
    if (made) ++saved;
    else refused = made.error();
  }
  ASSERT_TRUE(refused) << "30 subscriptions of 200 KB were all saved";
  EXPECT_NE(refused.Message().find("file too large"), std::string::npos) << refused.Message();
  EXPECT_NE(refused.Message().find(std::to_string(kCommunityStateLimit)), std::string::npos) << refused.Message();
  const std::filesystem::path subs = registryDir() / "subscriptions.json";
  EXPECT_LE(std::filesystem::file_size(subs), kCommunityStateLimit);
  EXPECT_FALSE(std::filesystem::exists(gameFile("pkg" + std::to_string(saved))));
  EXPECT_EQ(s->GetInstallations().size(), static_cast<size_t>(saved));
  auto again = service();
  EXPECT_FALSE(again->loadError()) << again->loadError().Message();
  EXPECT_EQ(again->GetInstallations().size(), static_cast<size_t>(saved));
}

TEST_F(CommunityServiceTest, QuarantineDisablesTheGameInMemoryOnly) {
  ASSERT_TRUE(service()->Install("pkg").has_value());
  const std::string game = communityGameID("pkg");
  const std::string before = readText(gameFile("pkg"));
  std::vector<std::string> stopped;
  definitions->setEmergencyCommunityStop([&](const std::string& id) {
    stopped.push_back(id);
    return base::Error{};
  });
  ASSERT_FALSE(definitions->quarantineCommunityWithStatus(game, "unavailable"));
  EXPECT_EQ(stopped, std::vector<std::string>{game});
  auto [config, known] = runtimeEffectiveGameConfig(game);
  EXPECT_TRUE(config.Disabled);
  EXPECT_FALSE(config.ContentAuthority.has_value());
  EXPECT_EQ(readText(gameFile("pkg")), before);

  // A save while quarantined keeps the game off and writes the installed record, not the
  // quarantine.
  auto stack = definitions->GetDefinitions(game);
  ASSERT_TRUE(stack.has_value()) << stack.error().Message();
  EXPECT_EQ(json::parse(stack->Community)["status"], "unavailable");
  GameDefinitionStack edited = *stack;
  edited.Layers[0].Enabled = false;
  ASSERT_TRUE(definitions->SaveDefinitions(edited).has_value());
  EXPECT_TRUE(runtimeEffectiveGameConfig(game).first.Disabled);
  EXPECT_EQ(json::parse(readText(gameFile("pkg")))["community"]["status"], "installed");
}

}  // namespace
}  // namespace ombrel::app
