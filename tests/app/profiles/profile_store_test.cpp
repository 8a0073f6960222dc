#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "base/errors/log.h"
#include "base/crypto/uuid.h"
#include "profile_test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using profiles_test::FileWith;
using profiles_test::StoreFixture;

std::vector<std::string> IDs(const std::vector<Profile>& list) {
  std::vector<std::string> out;
  for (const Profile& p : list) out.push_back(p.ID);
  return out;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

constexpr char kNewCustomProfileFile[] = R"({
  "version": 10,
  "profiles": [
    {
      "id": "ID",
      "gameAssociationId": "custom:ID",
      "name": "My <ship>",
      "game": "My Game",
      "active": false,
      "wakeWord": "Hey Ombrel",
      "voiceId": "piper-amy-medium",
      "feedbackMode": "spoken",
      "personalityId": "",
      "bindings": [],
      "createdAt": "TS",
      "updatedAt": "TS",
      "autoSwitchMode": "disabled",
      "linkedExecutables": [],
      "automaticDiscoveryConfigured": false,
      "includeGameDefaults": true,
      "autoListen": true,
      "pttEnabled": false,
      "pttBinding": "",
      "pttReleaseDelay": 200,
      "pttToneEnabled": false,
      "quickReactEnabled": false,
      "sequencesEnabled": false,
      "sequenceInterruptionMode": "halt",
      "sniperEnabled": false,
      "sniperBinding": "",
      "sniperCaptureMode": "overlay",
      "sniperQuickWidth": 400,
      "sniperQuickHeight": 400,
      "bindingFiles": [],
      "bindingSets": [],
      "activeBindingSetId": "",
      "cacheWarmingEnabled": true,
      "bindingExecutionTimings": {
        "instantPressMs": 25,
        "shortPressMs": 80,
        "longPressMs": 2000
      },
      "manualCommands": [],
      "learnedCommands": [],
      "sequences": [],
      "waitForTts": true,
      "stopSequenceOnNewAction": true,
      "alwaysConfirmActions": [],
      "packConfirmationState": {
        "defaults": []
      },
      "allowUnverifiedActions": false,
      "allowLongerResponses": false,
      "dynamicWaitingResponses": false,
      "gameId": "custom",
      "vjoyMappings": []
    }
  ]
})";

TEST(ProfileStoreTest, NewCustomProfileGoldenBytes) {
  StoreFixture f;
  f.Start();
  auto p = f.store.CreateProfile("My <ship>", "My Game", "custom");
  ASSERT_TRUE(p) << p.error().Message();
  std::string want = Replace(Replace(kNewCustomProfileFile, "TS", p->CreatedAt), "ID", p->ID);
  want = Replace(want, "<ship>", "\\u003cship\\u003e");
  EXPECT_EQ(f.fileText(), want);
}

TEST(ProfileStoreTest, MissingFileGivesAnEmptyStoreThatSaves) {
  StoreFixture f;
  f.Start();
  EXPECT_FALSE(f.store.profileLoadError());
  EXPECT_TRUE(f.store.GetProfiles().empty());
  ASSERT_TRUE(f.store.CreateProfile("a", "A", "a"));
  EXPECT_EQ(json::parse(f.fileText())["profiles"].size(), 1u);
}

// A profile of a hundred thousand commands makes a file past the bound of other stored files
// (some 20 MB): the next start reads it back whole, rather than refusing the file and with it
// every profile and every later save.
TEST(ProfileStoreTest, AFileOfAHundredThousandCommandsReadsBackAtTheNextStart) {
  StoreFixture f;
  f.Start();
  Profile large = f.store.CreateProfile("Large", "Large", "custom").value();
  large.ManualCommands = NullableList<ManualCommand>(std::vector<ManualCommand>(100000));
  for (size_t i = 0; i < large.ManualCommands.size(); ++i) {
    ManualCommand& c = large.ManualCommands[i];
    c.ID = "command-" + std::to_string(i);
    c.Phrase = "engage the forward thruster number " + std::to_string(i);
    c.Action = "F" + std::to_string(i % 12 + 1);
    c.ActionType = "keyboard";
    c.Enabled = true;
  }
  ASSERT_FALSE(f.store.UpdateProfile(large));
  ASSERT_GT(std::filesystem::file_size(f.file()), uint64_t{16} << 20);

  ProfileService next;
  next.SetAuthService(&f.account);
  next.startup(base::Context::Background(), f.dir.path());
  EXPECT_FALSE(next.profileLoadError());
  const std::optional<Profile> back = next.GetProfile(large.ID);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->ManualCommands.size(), 100000u);
  EXPECT_EQ(back->ManualCommands[99999].Phrase, "engage the forward thruster number 99999");
}

// A link to nothing where the file belongs (its disk not mounted) is no empty store: the first
// save would put a file in the link's place. Saves are refused, the reason names the link, and
// the link stays as the user made it.
TEST(ProfileStoreTest, ADanglingLinkAsTheFileIsRefusedAndKept) {
  StoreFixture f;
  const std::filesystem::path target = f.dir.path() / "elsewhere" / "profiles.json";
  std::filesystem::create_symlink(target, f.file());
  f.Start();
  ASSERT_TRUE(f.store.profileLoadError());
  EXPECT_EQ(f.store.profileLoadError().Message(),
            "failed to load profiles: " + f.file().string() + " is a link to " + target.string() +
                ", which is not there; the link was kept as it is");
  EXPECT_FALSE(f.store.CreateProfile("a", "A", "a"));
  ASSERT_TRUE(std::filesystem::is_symlink(f.file()));
  EXPECT_EQ(std::filesystem::read_symlink(f.file()), target);
  EXPECT_FALSE(std::filesystem::exists(target));

  // The disk comes back: the file it holds is read and written, and the link stays.
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target) << R"({"version":3,"profiles":[]})";
  ASSERT_TRUE(f.store.CreateProfile("b", "B", "b"));
  ASSERT_TRUE(std::filesystem::is_symlink(f.file())) << "the save put a file in the link's place";
  EXPECT_EQ(json::parse(f.fileText())["profiles"].size(), 1u);

  // A link that is made while the program runs is kept as well.
  StoreFixture later;
  later.Start();
  const std::filesystem::path gone = later.dir.path() / "unmounted" / "profiles.json";
  std::filesystem::create_symlink(gone, later.file());
  const auto refused = later.store.CreateProfile("c", "C", "c");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("is a link to " + gone.string() + ", which is not there"),
            std::string::npos)
      << refused.error().Message();
  EXPECT_TRUE(std::filesystem::is_symlink(later.file()));
  EXPECT_FALSE(std::filesystem::exists(gone));
}

TEST(ProfileStoreTest, GarbageFileRefusesEveryOverwriteAndKeepsItsBytes) {
  for (std::string garbage : {std::string("not json at all"),
                              FileWith(R"({"id":"p","manualCommands":"nope"})")}) {
    StoreFixture f;
    f.Start(garbage);
    ASSERT_TRUE(f.store.profileLoadError());
    EXPECT_TRUE(f.store.GetProfiles().empty());
    auto created = f.store.CreateProfile("a", "A", "a");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().Message().rfind("refusing to overwrite profiles after failed load: ", 0), 0u)
        << created.error().Message();
    EXPECT_TRUE(base::Is(created.error(), f.store.profileLoadError()));
    EXPECT_TRUE(f.store.GetProfiles().empty());
    EXPECT_EQ(f.fileText(), garbage);
  }
}

TEST(ProfileStoreTest, DecodingFailureNamesItself) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"p","manualCommands":"nope"})"));
  EXPECT_EQ(f.store.profileLoadError().Message().rfind("failed to unmarshal profiles: ", 0), 0u);
  StoreFixture g;
  g.Start("{\"version\": 99, \"profiles\": []}");
  EXPECT_EQ(g.store.profileLoadError().Message().rfind("failed to load profiles: ", 0), 0u);
}

TEST(ProfileStoreTest, ViewerSeesUnownedAndOwnProfilesInOrder) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"free"},{"id":"mine","accountId":"Pilot@Example.com"},{"id":"theirs","accountId":"other@example.com"},{"id":"byid","accountId":"u-1"})"));
  f.account.SignIn("u-1", "pilot@example.com");
  EXPECT_EQ(IDs(f.store.GetProfiles()), (std::vector<std::string>{"free", "mine", "byid"}));
  EXPECT_FALSE(f.store.GetProfile("theirs"));
  f.account.SignOut();
  EXPECT_EQ(IDs(f.store.GetProfiles()), (std::vector<std::string>{"free"}));
  EXPECT_EQ(f.store.storedProfileCount(), 4);
}

TEST(ProfileStoreTest, OwnerRules) {
  auto scope = [](std::string id, std::string email) {
    return profileViewerScope{.userID = id, .userEmail = email, .authenticated = true};
  };
  struct Case {
    std::string owner;
    profileViewerScope scope;
    bool writable;
    std::string after;
  };
  const profileViewerScope signedOut{};
  for (const Case& c : std::vector<Case>{
           {"", scope("u-1", "pilot@example.com"), true, "pilot@example.com"},
           {"  ", scope("u-1", ""), true, "u-1"},
           {"", signedOut, true, ""},
           {"u-1", scope("u-1", "pilot@example.com"), true, "pilot@example.com"},
           {"PILOT@example.com", scope("u-2", "pilot@example.com"), true, "pilot@example.com"},
           {"other@example.com", scope("u-1", "pilot@example.com"), false, "other@example.com"},
           {"u-1", signedOut, false, "u-1"},
           {"u-1", scope("u-1", ""), true, "u-1"},
       }) {
    Profile p{.AccountID = c.owner};
    EXPECT_EQ(canWriteProfileLocked(p, c.scope), c.writable) << c.owner;
    EXPECT_EQ(p.AccountID, c.after) << c.owner;
  }
}

TEST(ProfileStoreTest, LoadClearsActiveAndUnsupportedLanguageAndKeepsLegacyLinksInTheFile) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"p","active":true,"responseLanguage":"klingon","linkedExecutables":[{"name":"game.exe","path":"C:\\g\\game.exe","matchType":"process_name"}]},
                      {"id":"q","responseLanguage":" FR-ca "})"));
  auto p = f.store.GetProfile("p").value();
  EXPECT_FALSE(p.Active);
  EXPECT_EQ(p.ResponseLanguage, "");
  EXPECT_TRUE(p.LinkedExecutables.empty());
  EXPECT_EQ(f.store.GetProfile("q")->ResponseLanguage, "fr");
  ASSERT_TRUE(f.store.CreateProfile("n", "N", "n"));
  json written = json::parse(f.fileText());
  EXPECT_EQ(written["profiles"][0]["linkedExecutables"][0]["name"], "game.exe");
  EXPECT_EQ(written["profiles"][0]["active"], false);
  EXPECT_EQ(written["profiles"][1]["linkedExecutables"], json::array());
}

// One sequence with an unsupported hold is disabled in memory, but the store keeps saving the
// other profiles, and the file keeps that sequence as it was.
TEST(ProfileStoreTest, UnsupportedHoldDisablesItsSequenceWithoutBlockingSaves) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"a","name":"Alpha","sequences":[{"id":"s1","name":"Dock","enabled":true,"steps":[{"type":"keypress","value":"d","duration":50}]},{"id":"s2","name":"Ok","enabled":true,"steps":[]}]},
                      {"id":"b","name":"Beta","sequences":[{"id":"s3","name":"Land","enabled":true,"steps":[{"type":"keypress","value":"l","duration":40000}]}]})"));
  EXPECT_FALSE(f.store.profileLoadError());
  Profile a = f.store.GetProfile("a").value();
  EXPECT_FALSE(a.Sequences[0].Enabled);
  EXPECT_TRUE(a.Sequences[1].Enabled);
  EXPECT_FALSE(f.store.GetProfile("b")->Sequences[0].Enabled);

  ASSERT_TRUE(f.store.CreateProfile("c", "C", "c"));
  json written = json::parse(f.fileText());
  ASSERT_EQ(written["profiles"].size(), 3u);
  EXPECT_EQ(written["profiles"][0]["sequences"][0]["enabled"], true);
  EXPECT_EQ(written["profiles"][0]["sequences"][0]["steps"][0]["duration"], 50);
  EXPECT_EQ(written["profiles"][1]["sequences"][0]["enabled"], true);
}

// A save writes each profile as the file keeps it (not active, its legacy links, its held-back
// sequence enabled) and leaves the records in memory as they were, whether the write fails or
// not, so the next save writes the same again.
TEST(ProfileStoreTest, ASaveWritesTheStoredFormAndLeavesTheRecordsAsTheyWere) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"a","name":"Alpha","linkedExecutables":[{"name":"game.exe","path":"C:\\g\\game.exe","matchType":"process_name"}],"sequences":[{"id":"s1","name":"Dock","enabled":true,"steps":[{"type":"keypress","value":"d","duration":50}]}]})"));
  ASSERT_FALSE(f.store.SetActiveProfile("a"));
  auto expectInMemory = [&] {
    const Profile a = f.store.GetProfile("a").value();
    EXPECT_TRUE(a.Active);
    EXPECT_TRUE(a.LinkedExecutables.empty());
    EXPECT_FALSE(a.Sequences[0].Enabled);
  };
  auto expectWritten = [&] {
    const json written = json::parse(f.fileText());
    EXPECT_EQ(written["profiles"][0]["active"], false);
    EXPECT_EQ(written["profiles"][0]["linkedExecutables"][0]["name"], "game.exe");
    EXPECT_EQ(written["profiles"][0]["sequences"][0]["enabled"], true);
  };
  f.failWrites = true;
  EXPECT_FALSE(f.store.CreateProfile("b", "B", "b"));
  expectInMemory();
  f.failWrites = false;
  for (const char* name : {"c", "d"}) {
    ASSERT_TRUE(f.store.CreateProfile(name, "G", name));
    expectInMemory();
    expectWritten();
  }
}

// What standard output and the log received while a store loaded.
struct LoadOutput {
  std::string out, log;
};

LoadOutput StartCapturing(StoreFixture& f, const std::string& content) {
  LoadOutput got;
  base::LogSink out = base::SetOutSink([&](std::string_view l) { got.out += l; });
  base::LogSink log = base::SetLogSink([&](std::string_view l) { got.log += l; });
  f.Start(content);
  base::SetOutSink(out);
  base::SetLogSink(log);
  return got;
}

constexpr char kHeldSequence[] =
    R"({"id":"a","name":"Alpha","sequences":[{"id":"s1","name":"Dock","enabled":true,"steps":[{"type":"keypress","value":"d","duration":50}]}]})";

// A load that held a sequence back worked: it is a warning on the log, not a failure on
// standard output.
TEST(ProfileStoreTest, HeldSequenceIsLoggedNotReportedAsAFailedLoad) {
  StoreFixture f;
  const LoadOutput got = StartCapturing(f, FileWith(kHeldSequence));
  EXPECT_EQ(got.out, "");
  EXPECT_NE(got.log.find("[Profiles] profiles contain unsupported sequence command holds"),
            std::string::npos) << got.log;
  EXPECT_NE(got.log.find("profile \"Alpha\""), std::string::npos) << got.log;
}

// An edit of a profile whose stored sequence was held back checks only what it changes; the
// held sequence stays in the file as it was.
TEST(ProfileStoreTest, HeldSequenceDoesNotRefuseOtherEditsOfItsProfile) {
  StoreFixture f;
  f.Start(FileWith(kHeldSequence));
  Profile renamed = f.store.GetProfile("a").value();
  renamed.Name = "Renamed";
  ASSERT_FALSE(f.store.UpdateProfile(renamed));  // a full replacement carrying the sequence
  Profile patch;
  patch.ID = "a";
  patch.Name = "Patched";
  ASSERT_FALSE(f.store.updateProfile(std::vector<std::string>{"name"}, patch));
  json written = json::parse(f.fileText());
  EXPECT_EQ(written["profiles"][0]["name"], "Patched");
  EXPECT_EQ(written["profiles"][0]["sequences"][0]["enabled"], true);
  EXPECT_EQ(written["profiles"][0]["sequences"][0]["steps"][0]["duration"], 50);
  EXPECT_FALSE(f.store.GetProfile("a")->Sequences[0].Enabled);

  // A change of the sequence itself still passes the rule.
  Profile edited = f.store.GetProfile("a").value();
  edited.Sequences[0].Enabled = true;
  base::Error refused = f.store.UpdateProfile(edited);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.Message().find("keypress duration must be 0 or between"), std::string::npos);
}

// Of entries sharing an ID the first keeps it; each later one gets a new ID, said in the log,
// so every copy can be seen, changed and deleted by its owner, and none is lost.
TEST(ProfileStoreTest, DuplicateIDsKeepTheFirstAndRenameTheRest) {
  StoreFixture f;
  const LoadOutput got = StartCapturing(
      f, FileWith(R"({"id":"a","name":"First"},{"id":"b","name":"Other"},{"id":"a","name":"Second"})"));
  EXPECT_NE(got.log.find("[Profiles] duplicate profile id given a new id id=\"a\" new_id="),
            std::string::npos) << got.log;
  const std::vector<Profile> all = f.store.GetProfiles();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(f.store.GetProfile("a")->Name, "First");
  const std::string renamed = all[2].ID;
  EXPECT_TRUE(base::IsValidUUID(renamed)) << renamed;
  EXPECT_NE(got.log.find(renamed), std::string::npos);
  EXPECT_EQ(f.store.GetProfile(renamed)->Name, "Second");
  // Another run over the same file (a read-only command writes nothing) gives the same ID, so
  // the ID one run printed still finds the profile in the next.
  StoreFixture again;
  again.Start(FileWith(R"({"id":"a","name":"First"},{"id":"b","name":"Other"},{"id":"a","name":"Second"})"));
  ASSERT_TRUE(again.store.GetProfile(renamed));
  EXPECT_EQ(again.store.GetProfile(renamed)->Name, "Second");
  // A third copy gets an ID of its own, also the same at every load.
  const std::string three = FileWith(R"({"id":"a","name":"1"},{"id":"a","name":"2"},{"id":"a","name":"3"})");
  StoreFixture t1, t2;
  t1.Start(three);
  t2.Start(three);
  const std::vector<std::string> ids = IDs(t1.store.GetProfiles());
  EXPECT_EQ(ids, IDs(t2.store.GetProfiles()));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);

  Profile patch;
  patch.ID = "a";
  patch.Name = "Edited";
  ASSERT_FALSE(f.store.updateProfile(std::vector<std::string>{"name"}, patch));
  json written = json::parse(f.fileText());
  ASSERT_EQ(written["profiles"].size(), 3u);
  EXPECT_EQ(written["profiles"][0]["name"], "Edited");
  EXPECT_EQ(written["profiles"][2]["id"], renamed);
  EXPECT_EQ(written["profiles"][2]["name"], "Second");

  ASSERT_FALSE(f.store.DeleteProfile("a"));
  EXPECT_EQ(IDs(f.store.GetProfiles()), (std::vector<std::string>{"b", renamed}));

  // Another account's profile first: the viewer's own copy after it stays theirs to see and
  // edit, under its new ID.
  StoreFixture g;
  g.Start(FileWith(R"({"id":"dup","name":"theirs","accountId":"other@example.com"},{"id":"dup","name":"free"})"));
  g.account.SignIn("u-1", "pilot@example.com");
  EXPECT_FALSE(g.store.GetProfile("dup"));
  const std::vector<Profile> visible = g.store.GetProfiles();
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].Name, "free");
  patch.ID = visible[0].ID;
  patch.Name = "mine now";
  ASSERT_FALSE(g.store.updateProfile(std::vector<std::string>{"name"}, patch));
  EXPECT_EQ(g.store.GetProfile(visible[0].ID)->Name, "mine now");
  json kept = json::parse(g.fileText());
  ASSERT_EQ(kept["profiles"].size(), 2u);
  EXPECT_EQ(kept["profiles"][0]["name"], "theirs") << "the other account's copy is kept as it was";
}

// Two stores over one folder (two programs): each change starts from what the other wrote.
TEST(ProfileStoreTest, ChangesStartFromTheFileAnotherProcessWrote) {
  StoreFixture f;
  f.Start();
  profiles_test::FakeAccount signedOut;
  ProfileService other;
  other.SetAuthService(&signedOut);
  other.startup(base::Context::Background(), f.dir.path());
  Profile mine = f.store.CreateProfile("mine", "G", "g").value();
  Profile theirs = other.CreateProfile("theirs", "G", "g").value();
  ASSERT_FALSE(f.store.SetActiveProfile(mine.ID));
  Profile patch;
  patch.ID = mine.ID;
  patch.Name = "mine renamed";
  ASSERT_FALSE(f.store.updateProfile(std::vector<std::string>{"name"}, patch));
  EXPECT_EQ(IDs(f.store.GetProfiles()), (std::vector<std::string>{mine.ID, theirs.ID}));
  EXPECT_TRUE(f.store.GetProfile(mine.ID)->Active);  // memory-only state survives the re-read
  json written = json::parse(f.fileText());
  ASSERT_EQ(written["profiles"].size(), 2u);
  EXPECT_EQ(written["profiles"][1]["name"], "theirs");
  EXPECT_TRUE(std::filesystem::exists(f.dir / "profiles.json.lock"));
}

TEST(ProfileStoreTest, LoadReconcilesConfirmationsAndSavesOnce) {
  StoreFixture f;
  f.store.setGameConfigLookup([](const std::string& id) -> std::optional<ProfileGameConfig> {
    if (id == "g") return ProfileGameConfig{.Disabled = false, .DefaultConfirmActions = {"B", "C"}};
    return std::nullopt;
  });
  f.Start(FileWith(R"({"id":"p","gameId":"g","alwaysConfirmActions":["A"]},{"id":"q","gameId":"x","alwaysConfirmActions":["Z"]})"));
  json written = json::parse(f.fileText());
  EXPECT_EQ(written["profiles"][0]["alwaysConfirmActions"], json({"A", "B", "C"}));
  EXPECT_EQ(written["profiles"][0]["packConfirmationState"],
            json({{"defaults", {"B", "C"}}, {"overrides", {{"A", true}}}}));
  EXPECT_FALSE(written["profiles"][1].contains("packConfirmationState"));

  StoreFixture g;
  g.failWrites = true;
  g.store.setGameConfigLookup([](const std::string&) {
    return std::optional<ProfileGameConfig>(ProfileGameConfig{.Disabled = false, .DefaultConfirmActions = {"B"}});
  });
  const std::string original = FileWith(R"({"id":"p","gameId":"g","alwaysConfirmActions":["A"]})");
  g.Start(original);
  EXPECT_EQ(g.store.profileLoadError().Message(),
            "failed to persist pack confirmation migration: failed to write profiles file: disk full");
  EXPECT_EQ(g.store.GetProfile("p")->AlwaysConfirmActions, NullableList<std::string>({"A"}));
  EXPECT_EQ(g.fileText(), original);
}

TEST(ProfileStoreTest, SnapshotRestoreRoundTrip) {
  StoreFixture f;
  f.Start();
  int calls = 0;
  std::string called;
  f.store.setManualCommandChangeHandler([&](const std::string& id) {
    ++calls;
    called = id;
  });
  Profile p = f.store.CreateProfile("a", "A", "a").value();
  Profile snap = f.store.coordinatorProfileSnapshot(p.ID).value();
  const std::string before = f.fileText();

  // Restoring an identical snapshot changes nothing and calls nothing.
  ASSERT_FALSE(f.store.restoreCoordinatorProfileSnapshot(snap));
  EXPECT_EQ(f.fileText(), before);
  EXPECT_EQ(calls, 0);

  // A snapshot whose always-confirm list differs calls the handler once, after the save.
  snap.AlwaysConfirmActions = NullableList<std::string>({"fire"});
  snap.Name = "renamed";
  ASSERT_FALSE(f.store.restoreCoordinatorProfileSnapshot(snap));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(called, p.ID);
  EXPECT_EQ(EncodeProfile(f.store.coordinatorProfileSnapshot(p.ID).value()).value(),
            EncodeProfile(snap).value());

  // A failed save puts the previous version back and calls nothing.
  f.failWrites = true;
  Profile other = snap;
  other.Name = "lost";
  other.AlwaysConfirmActions.clear();
  EXPECT_TRUE(f.store.restoreCoordinatorProfileSnapshot(other));
  EXPECT_EQ(f.store.GetProfile(p.ID)->Name, "renamed");
  EXPECT_EQ(calls, 1);
}

TEST(ProfileStoreTest, StoredReconciliation) {
  StoreFixture f;
  std::vector<std::string> defaults{"B"};
  f.store.setGameConfigLookup([&](const std::string&) {
    return std::optional<ProfileGameConfig>(ProfileGameConfig{.Disabled = false, .DefaultConfirmActions = defaults});
  });
  f.Start(FileWith(R"({"id":"p","gameId":"g","alwaysConfirmActions":["A"]})"));
  defaults = {"C"};
  Profile copy = f.store.GetProfile("p").value();
  copy.Name = "mine";
  ASSERT_FALSE(f.store.reconcileConfirmationDefaults(copy));
  EXPECT_EQ(copy.AlwaysConfirmActions, NullableList<std::string>({"A", "C"}));
  EXPECT_EQ(copy.Name, "mine");
  EXPECT_EQ(json::parse(f.fileText())["profiles"][0]["alwaysConfirmActions"], json({"A", "C"}));

  // A copy that is not stored is reconciled alone.
  Profile loose{.ID = "loose", .GameID = "g"};
  loose.AlwaysConfirmActions = NullableList<std::string>({"A"});
  ASSERT_FALSE(f.store.reconcileConfirmationDefaults(loose));
  EXPECT_EQ(loose.AlwaysConfirmActions, NullableList<std::string>({"A", "C"}));

  // A failed save puts the stored profile back and leaves the copy alone.
  defaults = {"D"};
  f.failWrites = true;
  Profile again = f.store.GetProfile("p").value();
  base::Error err = f.store.reconcileConfirmationDefaults(again);
  EXPECT_EQ(err.Message().rfind("persist pack confirmation defaults: ", 0), 0u);
  EXPECT_EQ(again.AlwaysConfirmActions, NullableList<std::string>({"A", "C"}));
  EXPECT_EQ(f.store.GetProfile("p")->AlwaysConfirmActions, NullableList<std::string>({"A", "C"}));

  StoreFixture broken;
  broken.Start(std::string("garbage"));
  Profile none{.ID = "p"};
  EXPECT_EQ(broken.store.reconcileConfirmationDefaults(none).Message().rfind(
                "profile safety state is unavailable after a failed load: ", 0),
            0u);
}

TEST(ProfileStoreTest, PackChangeReconcilesTheGamesProfilesOrPutsThemBack) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"p","gameId":"g","alwaysConfirmActions":["A"]},{"id":"q","gameId":"h","alwaysConfirmActions":["A"]})"));
  f.failWrites = true;
  EXPECT_TRUE(f.store.reconcileGamePackConfirmations("g", {"B"}));
  EXPECT_EQ(f.store.GetProfile("p")->AlwaysConfirmActions, NullableList<std::string>({"A"}));
  EXPECT_FALSE(f.store.GetProfile("p")->PackConfirmationState);
  f.failWrites = false;
  ASSERT_FALSE(f.store.reconcileGamePackConfirmations("g", {"B"}));
  EXPECT_EQ(f.store.GetProfile("p")->AlwaysConfirmActions, NullableList<std::string>({"A", "B"}));
  EXPECT_EQ(f.store.GetProfile("q")->AlwaysConfirmActions, NullableList<std::string>({"A"}));
}

TEST(ProfileStoreTest, ReadsReplaceLinksByTheProjectionAndDropForeignGameLinks) {
  StoreFixture f;
  f.store.setForeignExecutableTest([](const std::string& game, const LinkedExecutable& link) {
    return game == "g" && link.name == "other.exe";
  });
  f.Start(FileWith(R"({"id":"p","gameId":"g"})"));
  f.store.setAssociationProjector([](const Profile& p) {
    return std::vector<LinkedExecutable>{{"game-" + p.ID + ".exe", "", "process_name"}};
  });
  auto p = f.store.GetProfile("p").value();
  ASSERT_EQ(p.LinkedExecutables.size(), 1u);
  EXPECT_EQ(p.LinkedExecutables[0].name, "game-p.exe");
  EXPECT_EQ(f.store.GetProfiles()[0].LinkedExecutables[0].name, "game-p.exe");
  EXPECT_TRUE(f.store.HasProfileForGame("g"));
  EXPECT_FALSE(f.store.HasProfileForGame("G"));
}

// The window monitor's light reads must say what the full reads say: the same profiles for the
// viewer, the same links after the foreign filter and the projection, the same switching state.
TEST(ProfileStoreTest, SummariesAgreeWithTheFullReads) {
  StoreFixture f;
  f.store.setForeignExecutableTest([](const std::string& game, const LinkedExecutable& link) {
    return game == "g" && link.name == "other.exe";
  });
  f.Start(FileWith(R"({"id":"free","gameId":"g","autoSwitchMode":"process_start","manualCommands":[{"id":"c","phrase":"fire","action":"F1","actionType":"keyboard"}]},
                      {"id":"mine","gameId":"custom","gameAssociationId":"assoc-1","accountId":"u-1","autoSwitchMode":" window_focus "},
                      {"id":"theirs","gameId":"h","accountId":"other@example.com"})"));
  f.account.SignIn("u-1", "pilot@example.com");
  // Links from the projection, keyed on what identifies a profile and its owner.
  f.store.setAssociationProjector([](const Profile& p) {
    return std::vector<LinkedExecutable>{{p.ID + ".exe", "", "process_name"},
                                         {"other.exe", "", "process_name"},
                                         {profileAssociationGameKey(p) + "@" + p.AccountID, "/x", "file_path"}};
  });
  ASSERT_FALSE(f.store.SetActiveProfile("mine"));
  auto same = [](const ProfileSummary& s, const Profile& p) {
    ASSERT_EQ(s.LinkedExecutables.size(), p.LinkedExecutables.size()) << p.ID;
    for (size_t i = 0; i < s.LinkedExecutables.size(); ++i) {
      EXPECT_EQ(s.LinkedExecutables[i].name, p.LinkedExecutables[i].name) << p.ID;
      EXPECT_EQ(s.LinkedExecutables[i].path, p.LinkedExecutables[i].path) << p.ID;
      EXPECT_EQ(s.LinkedExecutables[i].matchType, p.LinkedExecutables[i].matchType) << p.ID;
    }
    EXPECT_EQ(std::tie(s.ID, s.AccountID, s.GameAssociationID, s.GameID, s.AutoSwitchMode, s.Active),
              std::tie(p.ID, p.AccountID, p.GameAssociationID, p.GameID, p.AutoSwitchMode, p.Active));
    EXPECT_EQ(profileAssociationGameKey(s), profileAssociationGameKey(p));
  };
  const std::vector<Profile> full = f.store.GetProfiles();
  const std::vector<ProfileSummary> light = f.store.GetProfileSummaries();
  ASSERT_EQ(light.size(), full.size());
  ASSERT_EQ(full.size(), 2u);
  for (size_t i = 0; i < full.size(); ++i) {
    same(light[i], full[i]);
    same(f.store.GetProfileSummary(full[i].ID).value(), full[i]);
  }
  EXPECT_EQ(full[1].LinkedExecutables[2].name, "assoc-1@u-1");
  EXPECT_FALSE(f.store.GetProfileSummary("theirs"));
  EXPECT_FALSE(f.store.GetProfileSummary("nobody"));
}

// The read without the commands must give every other field as GetProfile gives it (links after
// the foreign filter and the projection included) and leave the stored commands in place.
TEST(ProfileStoreTest, TheReadWithoutCommandsGivesEverythingElseAndKeepsTheStoredCommands) {
  StoreFixture f;
  f.store.setForeignExecutableTest([](const std::string& game, const LinkedExecutable& link) {
    return game == "g" && link.name == "other.exe";
  });
  f.Start(FileWith(
      R"({"id":"p","gameId":"g","name":"Pilot","alwaysConfirmActions":["eject"],
          "linkedExecutables":[{"name":"other.exe","path":"","matchType":"process_name"}],
          "sequences":[{"id":"s","name":"Launch","triggerPhrase":"launch","steps":[],"enabled":true}],
          "manualCommands":[{"id":"c","phrase":"fire","action":"F1","actionType":"keyboard","enabled":true}],
          "learnedCommands":[{"id":"l","phrase":"shoot","action":"F1","actionType":"keyboard"}]},
         {"id":"theirs","gameId":"h","accountId":"other@example.com"})"));
  f.store.setAssociationProjector([](const Profile& p) {
    return std::vector<LinkedExecutable>{{"game-" + p.ID + ".exe", "", "process_name"}};
  });

  Profile full = f.store.GetProfile("p").value();
  const Profile light = f.store.GetProfileWithoutCommands("p").value();
  EXPECT_TRUE(light.ManualCommands.empty());
  EXPECT_TRUE(light.LearnedCommands.empty());
  ASSERT_EQ(full.ManualCommands.size(), 1u);
  ASSERT_EQ(full.LearnedCommands.size(), 1u);
  full.ManualCommands = {};
  full.LearnedCommands = {};
  EXPECT_EQ(EncodeProfile(light).value(), EncodeProfile(full).value());

  // The store still holds them, and writes them with the next save.
  const Profile again = f.store.GetProfile("p").value();
  ASSERT_EQ(again.ManualCommands.size(), 1u);
  EXPECT_EQ(again.ManualCommands[0].Phrase, "fire");
  ASSERT_EQ(again.LearnedCommands.size(), 1u);
  EXPECT_EQ(again.LearnedCommands[0].Phrase, "shoot");
  ASSERT_FALSE(f.store.SetAutoSwitchMode("p", "disabled"));
  const json saved = json::parse(f.fileText());
  EXPECT_EQ(saved["profiles"][0]["manualCommands"].size(), 1u);
  EXPECT_EQ(saved["profiles"][0]["learnedCommands"].size(), 1u);

  // The viewer rule is GetProfile's.
  EXPECT_FALSE(f.store.GetProfileWithoutCommands("theirs"));
  EXPECT_FALSE(f.store.GetProfileWithoutCommands("nobody"));
}

}  // namespace
}  // namespace ombrel::app
