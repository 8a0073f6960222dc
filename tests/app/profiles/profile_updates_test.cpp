#include <gtest/gtest.h>

#include <boost/pfr/core.hpp>
#include <nlohmann/json.hpp>
#include <set>

#include "app/profiles/profile_fields.h"
#include "app/profiles/profile_updates.h"
#include "profile_test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using profiles_test::FileWith;
using profiles_test::StoreFixture;
using List = std::vector<std::string>;
using Fields = std::optional<std::vector<std::string>>;

constexpr char kProfile[] = R"({"id":"p","name":"Old","gameId":"g","createdAt":"C0","updatedAt":"U0",
  "gameAssociationId":"assoc","pttEnabled":true,"pttBinding":"\\\\?\\HID#VID_044F&PID_B10A#7&1a2b:3",
  "pttReleaseDelay":300,"pttToneEnabled":true,
  "vjoyMappings":[{"gameDeviceId":1,"ombrelDeviceId":2,"mode":"remap","hidHide":true}],
  "manualCommands":[{"id":"m","phrase":"fire","aliases":["shoot"],"action":"fire","actionType":"keyboard","enabled":true}],
  "alwaysConfirmActions":["eject"]})";

struct UpdateFixture : StoreFixture {
  int calls = 0;
  UpdateFixture() {
    store.setGameConfigLookup([](const std::string& id) -> std::optional<ProfileGameConfig> {
      if (id == "g") return ProfileGameConfig{.Disabled = false, .DefaultConfirmActions = {"eject"}};
      return std::nullopt;
    });
    store.setManualCommandChangeHandler([this](const std::string&) { ++calls; });
    Start(FileWith(kProfile));
  }
  Profile Stored() { return store.GetProfile("p").value(); }
};

TEST(ProfileUpdateTest, EditableKeysAreTheRecordLessTheOwnedOnes) {
  const List& keys = editableProfileFieldKeys();
  EXPECT_EQ(keys.size(), 42u);
  for (std::string owned : {"id", "accountId", "gameAssociationId", "active", "linkedExecutables",
                            "automaticDiscoveryConfigured", "packConfirmationState", "createdAt",
                            "updatedAt"}) {
    EXPECT_FALSE(isEditableProfileField(owned)) << owned;
  }
  // Every key of the table copies its own field: a record with all fields set, copied key by
  // key into an empty one, encodes like its source but for the owned fields.
  Profile full = profiles_test::StoreFixture{}.store.newProfile("n", "g", "custom", {});
  json src = json::parse(EncodeProfile(full).value());
  Profile copy;
  for (const std::string& key : keys) EXPECT_TRUE(copyEditableProfileField(key, full, copy));
  json out = json::parse(EncodeProfile(copy).value());
  for (const std::string& key : keys) {
    if (src.contains(key)) {
      EXPECT_EQ(out[key], src[key]) << key;
    }
  }
}

// Every field of the record is decided: editable, or owned by a service. A field added to
// Profile fails here until it is put in one of the two lists.
TEST(ProfileUpdateTest, EveryFieldOfTheRecordIsEditableOrOwned) {
  const List& editable = editableProfileFieldKeys();
  const List& owned = serviceOwnedProfileFieldKeys();
  EXPECT_EQ(boost::pfr::tuple_size_v<Profile>, editable.size() + owned.size())
      << "a field of Profile has no decision: add its JSON key to the editable table or the owned keys";
  std::set<std::string> decided(editable.begin(), editable.end());
  for (const std::string& key : owned) EXPECT_TRUE(decided.insert(key).second) << key << " is both";
  for (const std::string& key : owned) EXPECT_FALSE(isEditableProfileField(key)) << key;

  // Each decided key is a key of the record: a full record encodes every one of them.
  Profile full = profiles_test::StoreFixture{}.store.newProfile("n", "g", "custom", {});
  full.AccountID = "acc";
  full.GameAssociationID = "assoc";
  full.ResponseLanguage = "de";
  full.GameDefaultsOrder = 1;
  full.PackConfirmationState = PackConfirmationState{};
  full.AddressMeAs = "Commander";
  full.Watchers = {engine::WatcherConfig{}};
  json encoded = json::parse(EncodeProfile(full).value());
  std::set<std::string> keys;
  for (auto& [key, value] : encoded.items()) keys.insert(key);
  EXPECT_EQ(keys, decided);
}

TEST(ProfileUpdateTest, OwnedKeysAreRefusedBeforeAnythingElse) {
  UpdateFixture f;
  const std::string before = f.fileText();
  struct Case {
    List fields;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"name", "packConfirmationState"}, "packConfirmationState is owned by ProfileService"},
           {{"gameAssociationId"}, "gameAssociationId is owned by GameAssociationService"},
           {{"linkedExecutables", "packConfirmationState"}, "linkedExecutables are owned by GameAssociationService"},
       }) {
    EXPECT_EQ(f.store.updateProfile(c.fields, Profile{.ID = "nope"}).Message(), c.error);
  }
  EXPECT_EQ(f.store.updateProfile(List{"name"}, Profile{.ID = "nope"}).Message(), "profile not found: nope");
  EXPECT_EQ(f.fileText(), before);
}

TEST(ProfileUpdateTest, PatchCopiesOnlyTheNamedFields) {
  UpdateFixture f;
  Profile in{.ID = "p", .Name = "New", .Game = "ignored"};
  ASSERT_FALSE(f.store.updateProfile(List{"name"}, in));
  Profile p = f.Stored();
  EXPECT_EQ(p.Name, "New");
  EXPECT_EQ(p.Game, "");
  EXPECT_EQ(p.CreatedAt, "C0");
  EXPECT_NE(p.UpdatedAt, "U0");
  EXPECT_EQ(p.GameAssociationID, "assoc");
  EXPECT_EQ(f.calls, 0);
  EXPECT_EQ(json::parse(f.fileText())["profiles"][0]["name"], "New");

  // A changed alias is a command change: the handler is called once.
  Profile cmds = p;
  cmds.ManualCommands[0].Aliases = {"shoot", "blast"};
  ASSERT_FALSE(f.store.updateProfile(List{"manualCommands"}, cmds));
  EXPECT_EQ(f.calls, 1);

  // Dropping a default confirm action is recorded, so reconciliation does not add it back.
  Profile confirm{.ID = "p"};
  confirm.AlwaysConfirmActions = NullableList<std::string>(List{});
  ASSERT_FALSE(f.store.updateProfile(List{"alwaysConfirmActions"}, confirm));
  EXPECT_EQ(f.calls, 2);
  p = f.Stored();
  EXPECT_TRUE(p.AlwaysConfirmActions.empty());
  EXPECT_EQ(p.PackConfirmationState->Overrides.at("eject"), false);

  // An empty patch still re-validates, stamps and saves.
  const std::string stamp = p.UpdatedAt;
  ASSERT_FALSE(f.store.updateProfile(List{}, Profile{.ID = "p"}));
  EXPECT_NE(f.Stored().UpdatedAt, stamp);
}

TEST(ProfileUpdateTest, FullReplacementKeepsOwnedFields) {
  UpdateFixture f;
  Profile next = f.Stored();
  next.LinkedExecutables = NullableList<LinkedExecutable>({{"a.exe", "", "process_name"}});
  EXPECT_EQ(f.store.UpdateProfile(next).Message(), "linkedExecutables are owned by GameAssociationService");
  next = f.Stored();
  next.GameAssociationID = "other";
  EXPECT_EQ(f.store.UpdateProfile(next).Message(), "gameAssociationId is owned by GameAssociationService");
  next.GameAssociationID = "  assoc ";
  next.CreatedAt = "C1";
  next.Active = true;
  next.AutomaticDiscoveryConfigured = true;
  ASSERT_FALSE(f.store.UpdateProfile(next));
  Profile p = f.Stored();
  EXPECT_EQ(p.GameAssociationID, "assoc");
  EXPECT_EQ(p.CreatedAt, "C1");
  EXPECT_FALSE(p.Active);
  EXPECT_FALSE(p.AutomaticDiscoveryConfigured);

  next = f.Stored();
  next.ResponseLanguage = " Klingon ";
  EXPECT_EQ(f.store.UpdateProfile(next).Message(), "unsupported response language \" Klingon \"");
  next.ResponseLanguage = "DE-de";
  ASSERT_FALSE(f.store.UpdateProfile(next));
  EXPECT_EQ(f.Stored().ResponseLanguage, "de");
}

TEST(ProfileUpdateTest, StaleCopyKeepsControllerPushToTalkAndVJoyMappings) {
  UpdateFixture f;
  const Profile stored = f.Stored();
  Profile stale = stored;
  stale.UpdatedAt = "an older read";
  stale.PttBinding = "F5";
  stale.PttEnabled = false;
  stale.PttReleaseDelay = 0;
  stale.VjoyMappings.clear();
  stale.Name = "kept";
  ASSERT_FALSE(f.store.UpdateProfile(stale));
  Profile p = f.Stored();
  EXPECT_EQ(p.PttBinding, stored.PttBinding);
  EXPECT_TRUE(p.PttEnabled);
  EXPECT_EQ(p.PttReleaseDelay, 300);
  EXPECT_EQ(p.VjoyMappings.size(), 1u);
  EXPECT_EQ(p.Name, "kept");

  // A current copy (same stamp) or an empty stamp replaces them.
  Profile current = p;
  current.PttBinding = "F5";
  ASSERT_FALSE(f.store.UpdateProfile(current));
  EXPECT_EQ(f.Stored().PttBinding, "F5");
}

TEST(ProfileUpdateTest, RawInputJoystickBindings) {
  struct Case {
    std::string binding;
    bool joystick;
  };
  for (const Case& c : std::vector<Case>{{"\\\\?\\hid#vid_1&pid_2#x:3", true},
                                         {"\\??\\HID#VID_1:1", true},
                                         {"hid#abc:2", true},
                                         {"Thrustmaster T.16000M:4", true},
                                         {"0:7", false},
                                         {"1:col02:5", false},
                                         {"F5", false},
                                         {"stick:0", false},
                                         {"4294967296:1", true}}) {
    EXPECT_EQ(profileBindingIsRawInputJoystick(c.binding), c.joystick) << c.binding;
  }
}

TEST(ProfileUpdateTest, FailedSaveLeavesMemoryAndFileUnchanged) {
  UpdateFixture f;
  const std::string before = f.fileText();
  const std::string memory = EncodeProfile(f.Stored()).value();
  f.failWrites = true;
  Profile next = f.Stored();
  next.Name = "lost";
  next.ManualCommands.clear();
  EXPECT_EQ(f.store.UpdateProfile(next).Message(), "failed to write profiles file: disk full");
  EXPECT_EQ(f.store.SetAutoSwitchMode("p", "window_focus").Message(),
            "failed to write profiles file: disk full");
  EXPECT_EQ(EncodeProfile(f.Stored()).value(), memory);
  EXPECT_EQ(f.fileText(), before);
  EXPECT_EQ(f.calls, 0);

  // A sequence with an unsupported hold refuses the update with the rule's error.
  f.failWrites = false;
  next = f.Stored();
  next.Sequences.push_back({.Name = "Dock", .Steps = {{.Type = "keypress", .Duration = 79}}});
  EXPECT_EQ(f.store.UpdateProfile(next).Message(),
            "sequence \"Dock\" step 1 keypress duration must be 0 or between 80 and 30000 milliseconds");
}

TEST(ProfileUpdateTest, AutoSwitchModeTakesAnyText) {
  UpdateFixture f;
  ASSERT_FALSE(f.store.SetAutoSwitchMode("p", ""));
  Profile p = f.Stored();
  EXPECT_EQ(p.AutoSwitchMode, "");
  EXPECT_TRUE(p.AutomaticDiscoveryConfigured);
  EXPECT_EQ(f.store.SetAutoSwitchMode("x", "process_start").Message(), "profile not found: x");
}

// A watchers patch passes the checks of a save of watchers.
TEST(ProfileUpdateTest, WatchersPatchIsCheckedLikeASaveOfWatchers) {
  UpdateFixture f;
  Profile in{.ID = "p"};
  in.Watchers = {profiles_test::ValidWatcher("p")};
  EXPECT_EQ(f.store.updateProfile(List{"watchers"}, in).Message(),
            "watchers are unavailable for the current account");
  f.account.SignIn("u-1", "pilot@example.com");
  ASSERT_FALSE(f.store.SetAutoSwitchMode("p", "process_start"));  // claims the profile
  in.Watchers = {profiles_test::ValidWatcher("other")};
  EXPECT_EQ(f.store.updateProfile(List{"watchers"}, in).Message(),
            "watcher profile does not match storage scope");
  in.Watchers = {profiles_test::ValidWatcher("p")};
  in.Watchers[0].Frequency = 10;
  EXPECT_TRUE(f.store.updateProfile(List{"watchers"}, in));
  EXPECT_TRUE(f.Stored().Watchers.empty());
  in.Watchers = {profiles_test::ValidWatcher("p")};
  ASSERT_FALSE(f.store.updateProfile(List{"watchers"}, in));
  EXPECT_EQ(f.Stored().Watchers.size(), 1u);
}

// A full replacement checks its watchers only where they differ from the stored ones, field by
// field: an unchanged list passes for any account, any changed field is checked.
TEST(ProfileUpdateTest, FullReplacementChecksOnlyChangedWatchers) {
  UpdateFixture f;
  ASSERT_TRUE(f.Stored().Watchers.IsAbsent());
  Profile next = f.Stored();
  next.Name = "Renamed";
  next.Watchers.MarkPresent();  // an empty list where none was stored: the same watchers
  ASSERT_FALSE(f.store.UpdateProfile(next));
  next = f.Stored();
  next.Watchers = {profiles_test::ValidWatcher("p")};
  EXPECT_EQ(f.store.UpdateProfile(next).Message(), "watchers are unavailable for the current account");

  f.account.SignIn("u-1", "pilot@example.com");
  ASSERT_FALSE(f.store.SetAutoSwitchMode("p", "process_start"));  // claims the profile
  Profile in{.ID = "p"};
  in.Watchers = {profiles_test::ValidWatcher("p")};
  ASSERT_FALSE(f.store.updateProfile(List{"watchers"}, in));
  const engine::WatcherConfig stored = f.Stored().Watchers.at(0);
  next = f.Stored();
  next.Name = "Again";
  ASSERT_FALSE(f.store.UpdateProfile(next));  // unchanged watchers
  next = f.Stored();
  next.Watchers[0].Frequency = 10;  // one field, below its floor
  EXPECT_TRUE(f.store.UpdateProfile(next));
  next = f.Stored();
  next.Watchers[0].Region.X += 1;
  next.Watchers[0].Name = "  ";  // blank, beside a valid change
  EXPECT_TRUE(f.store.UpdateProfile(next));
  EXPECT_EQ(f.Stored().Watchers.at(0), stored);
}

}  // namespace
}  // namespace ombrel::app
