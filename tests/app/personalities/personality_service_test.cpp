#include "app/personalities/personality_service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/crypto/uuid.h"
#include "base/formats/json_encoder.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class FakeAccount final : public AuthStateSource, public AccountAuthority {
 public:
  void SignIn(const std::string& id) {
    state_ = {.Status = "authenticated", .UserID = id, .Email = "", .Name = ""};
    id_ = id;
  }
  AuthState GetAuthState() override { return state_; }
  Unsubscribe AddAuthStateListener(authStateListener) override { return [] {}; }
  std::string GetUserID() override { return id_; }
  std::string SessionRevision() override { return ""; }
  bool MutateForCurrentAuthority(const std::string&, bool, const std::function<void()>&) override {
    return false;
  }

 private:
  AuthState state_{.Status = "unauthenticated", .UserID = "", .Email = "", .Name = ""};
  std::string id_;
};

std::vector<std::string> IDs(const std::vector<Personality>& list) {
  std::vector<std::string> out;
  for (const Personality& p : list) out.push_back(p.ID);
  return out;
}

const std::vector<std::string> kBuiltIns{"default", "default-lite", "tactical", "copilot", "ship-ai",
                                         "comedian", "sarcastic", "whatever", "rogue-ai"};

std::vector<std::string> With(std::vector<std::string> ids) {
  std::vector<std::string> out = kBuiltIns;
  out.insert(out.end(), ids.begin(), ids.end());
  return out;
}

// One record's bytes, the owner left out when there is none, and what reads back or is refused.
TEST(PersonalityRecordTest, BytesAndRefusals) {
  auto bytes = [](const Personality& p) {
    base::JsonWriter w;
    WriteJson(w, p);
    return w.Finish().value();
  };
  EXPECT_EQ(bytes({.ID = "p", .AccountID = "u", .Name = "N", .Prompt = "x", .Tone = "t", .BuiltIn = true}),
            R"({"id":"p","accountId":"u","name":"N","prompt":"x","tone":"t","builtIn":true})");
  EXPECT_EQ(bytes({.ID = "p"}), R"({"id":"p","name":"","prompt":"","tone":"","builtIn":false})");

  Personality read;
  ASSERT_FALSE(ReadJson(nlohmann::json::parse(R"({"id":"p","accountId":null,"name":"N","extra":1})"), read));
  EXPECT_EQ(read.ID, "p");
  EXPECT_EQ(read.Name, "N");
  EXPECT_EQ(ReadJson(nlohmann::json::parse(R"({"builtIn":"yes"})"), read).Message(),
            R"(cannot read JSON field "builtIn": expected a boolean, got string)");
  EXPECT_EQ(ReadJson(nlohmann::json::parse(R"(["p"])"), read).Message(),
            "cannot read JSON value: expected an object, got array");
}

TEST(PersonalityServiceTest, NineBuiltInsForEveryone) {
  TempDir dir;
  FakeAccount account;
  PersonalityService service;
  service.SetAuthService(&account);
  service.startup(base::Context::Background(), dir.path());
  auto list = service.GetPersonalities();
  EXPECT_EQ(IDs(list), kBuiltIns);
  EXPECT_EQ(list[7].Name, "Meh");
  for (const Personality& p : list) {
    EXPECT_TRUE(p.BuiltIn);
    EXPECT_TRUE(p.AccountID.empty());
    EXPECT_NE(p.Prompt.find("never speak raw action IDs"), std::string::npos) << p.ID;
  }
  EXPECT_FALSE(fs::exists(dir / "personalities.json"));
}

TEST(PersonalityServiceTest, SignedOutOperationsAreRefused) {
  TempDir dir;
  FakeAccount account;
  PersonalityService service;
  service.SetAuthService(&account);
  service.startup(base::Context::Background(), dir.path());
  auto created = service.CreatePersonality("x", "y", "z");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(), "must be authenticated to create custom personalities");
  EXPECT_EQ(service.DeletePersonality("nope").Message(), "personality not found: nope");
  EXPECT_EQ(service.UpdatePersonality({.ID = "nope"}).Message(),
            "must be authenticated to update custom personalities");
  EXPECT_EQ(service.DeletePersonality("default").Message(), "cannot delete built-in personality");
  EXPECT_EQ(service.UpdatePersonality({.ID = "x", .BuiltIn = true}).Message(),
            "cannot update built-in personality");
  EXPECT_FALSE(fs::exists(dir / "personalities.json"));
}

TEST(PersonalityServiceTest, CreateUpdateDeleteForTheOwner) {
  TempDir dir;
  FakeAccount account;
  account.SignIn("user-1");
  PersonalityService service;
  service.SetAuthService(&account);
  service.startup(base::Context::Background(), dir.path());
  auto a = service.CreatePersonality("A <1>", "", "");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_TRUE(base::IsValidUUID(a->ID));
  EXPECT_EQ(a->AccountID, "user-1");
  EXPECT_FALSE(a->BuiltIn);
  const fs::path file = dir / "personalities.json";
  EXPECT_EQ(testing::FileMode(file), 0600u);
  auto j = nlohmann::json::parse(ReadFile(file));
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["items"].size(), 1u);
  EXPECT_NE(ReadFile(file).find("\"name\": \"A \\u003c1\\u003e\""), std::string::npos) << ReadFile(file);
  auto b = service.CreatePersonality("B", "p", "t");
  auto c = service.CreatePersonality("C", "p", "t");
  EXPECT_EQ(IDs(service.GetPersonalities()), With({a->ID, b->ID, c->ID}));

  Personality changed = *b;
  changed.Name = "B2";
  changed.AccountID = "someone-else";
  ASSERT_FALSE(service.UpdatePersonality(changed));
  auto list = service.GetPersonalities();
  EXPECT_EQ(list[10].Name, "B2");
  EXPECT_EQ(list[10].AccountID, "user-1") << "the owner stays";
  EXPECT_EQ(service.UpdatePersonality({.ID = "missing"}).Message(), "personality not found: missing");

  ASSERT_FALSE(service.DeletePersonality(b->ID));
  EXPECT_EQ(IDs(service.GetPersonalities()), With({a->ID, c->ID}));

  account.SignIn("user-2");
  EXPECT_EQ(IDs(service.GetPersonalities()), kBuiltIns);
  EXPECT_EQ(service.DeletePersonality(a->ID).Message(), "cannot delete personality owned by another user");
  EXPECT_EQ(service.UpdatePersonality(*a).Message(), "cannot update personality owned by another user");

  // A restart finds the same file.
  PersonalityService again;
  again.SetAuthService(&account);
  account.SignIn("user-1");
  again.startup(base::Context::Background(), dir.path());
  EXPECT_EQ(IDs(again.GetPersonalities()), With({a->ID, c->ID}));
}

TEST(PersonalityServiceTest, UnownedPersonalitiesOfAnOldFileGoToTheFirstSignedInViewer) {
  TempDir dir;
  const fs::path file = dir / "personalities.json";
  WriteFile(file, R"([{"id":"p1","name":"One","prompt":"x","tone":"y","builtIn":false},
                      {"id":"p2","accountId":"  user-1 ","name":"Two"},
                      {"id":"p3","name":"Three","builtIn":true}])");
  FakeAccount account;
  PersonalityService service;
  service.SetAuthService(&account);
  service.startup(base::Context::Background(), dir.path());
  EXPECT_TRUE(fs::exists(dir / "personalities.json.v0.bak"));
  EXPECT_EQ(IDs(service.GetPersonalities()), With({"p3"})) << "signed out: built-ins only";
  account.SignIn("user-1");
  EXPECT_EQ(IDs(service.GetPersonalities()), With({"p1", "p2", "p3"}));
  auto j = nlohmann::json::parse(ReadFile(file));
  EXPECT_EQ(j["items"][0]["accountId"], "user-1") << "the claim is saved";
  account.SignIn("user-2");
  EXPECT_EQ(IDs(service.GetPersonalities()), With({"p3"}));
}

TEST(PersonalityServiceTest, WithoutAnAccountServiceEveryoneIsTheLocalUser) {
  TempDir dir;
  WriteFile(dir / "personalities.json", R"({"version":1,"items":[{"id":"p1","name":"One"}]})");
  PersonalityService service;
  service.startup(base::Context::Background(), dir.path());
  auto list = service.GetPersonalities();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[9].AccountID, "local-dev");
  auto created = service.CreatePersonality("n", "p", "t");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->AccountID, "local-dev");
}

// Prompts as large as the window sends, until the file would pass what a start reads: that
// save is refused, naming the limit, and neither the file nor what is held changes; a new start
// loads every one saved.
TEST(PersonalityServiceTest, ASaveThatTheNextStartCouldNotReadIsRefused) {
  TempDir dir;
  PersonalityService service;
  service.startup(base::Context::Background(), dir.path());
  const std::string prompt(1'000'000, 'p');
  size_t saved = 0;
  base::Error refused;
  for (int i = 0; i < 40 && !refused; ++i) {
    auto made = service.CreatePersonality("n" + std::to_string(i), prompt, "t");
    if (made) ++saved;
    else refused = made.error();
  }
  ASSERT_TRUE(refused) << "40 prompts of 1 MB were all saved";
  EXPECT_NE(refused.Message().find("file too large"), std::string::npos) << refused.Message();
  EXPECT_NE(refused.Message().find(std::to_string(16u << 20)), std::string::npos) << refused.Message();
  const std::string on_disk = ReadFile(dir / "personalities.json");
  EXPECT_LE(on_disk.size(), 16u << 20);
  EXPECT_EQ(service.GetPersonalities().size(), kBuiltIns.size() + saved);

  auto before = service.GetPersonalities().back();
  Personality grown = before;
  grown.Tone = std::string(2'000'000, 't');
  EXPECT_TRUE(service.UpdatePersonality(grown));
  EXPECT_EQ(service.GetPersonalities().back().Tone, before.Tone);
  EXPECT_EQ(ReadFile(dir / "personalities.json"), on_disk);

  PersonalityService again;
  again.startup(base::Context::Background(), dir.path());
  EXPECT_EQ(again.GetPersonalities().size(), kBuiltIns.size() + saved);
}

// A damaged file (bytes that do not decode, a file too large to read, a FIFO in its place) is
// moved aside whole at the start, which neither hangs nor stays on the built-ins for good: the
// next save writes a fresh file and the copy still holds what was there. A newer program's file
// is no damage: it stays as it is, and nothing is written over it.
TEST(PersonalityServiceTest, ADamagedFileIsSetAsideAndTheStoreWritesAgain) {
  const std::string big = R"({"version":1,"items":[],"pad":")" + std::string(17u << 20, 'x') + "\"}";
  const std::string newer = R"({"version":2,"items":[]})";
  struct Case {
    const char* name;
    std::string bytes;  // empty: a FIFO
  };
  for (const Case& c : {Case{"items not a list", R"({"version":1,"items":"x"})"}, Case{"garbage", "garbage"},
                        Case{"over 16 MiB", big}, Case{"a FIFO", ""}, Case{"a newer program's", newer}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "personalities.json";
    if (c.bytes.empty()) ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    else WriteFile(file, c.bytes);
    FakeAccount account;
    account.SignIn("user-1");
    PersonalityService service;
    service.SetAuthService(&account);
    service.startup(base::Context::Background(), dir.path());
    EXPECT_EQ(IDs(service.GetPersonalities()), kBuiltIns);
    const std::vector<std::string> aside = testing::NamesStartingWith(dir.path(), "personalities.json.damaged-");
    auto created = service.CreatePersonality("n", "p", "t");
    if (c.bytes == newer) {
      EXPECT_TRUE(aside.empty());
      ASSERT_FALSE(created);
      EXPECT_TRUE(created.error().Message().starts_with(
          "save personalities: refusing to overwrite personalities after failed load: "))
          << created.error().Message();
      EXPECT_EQ(ReadFile(file), newer);
      continue;
    }
    EXPECT_EQ(aside.size(), 1u) << "the damaged file was not set aside";
    if (aside.size() != 1u) continue;
    if (c.bytes.empty()) EXPECT_TRUE(fs::is_fifo(dir / aside[0]));
    else EXPECT_TRUE(ReadFile(dir / aside[0]) == c.bytes);
    ASSERT_TRUE(created) << created.error().Message();
    PersonalityService again;
    again.SetAuthService(&account);
    again.startup(base::Context::Background(), dir.path());
    EXPECT_EQ(IDs(again.GetPersonalities()), With({created->ID}));
  }
}

TEST(PersonalityServiceTest, NothingIsWrittenWithoutAConfigurationFolder) {
  TempDir cwd;
  const fs::path here = fs::current_path();
  fs::current_path(cwd.path());
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  PersonalityService service;
  service.startup(base::Context::Background());
  auto created = service.CreatePersonality("n", "p", "t");
  if (xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (home) setenv("HOME", saved_home.c_str(), 1);
  fs::current_path(here);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().Message().find("no per-user configuration folder"), std::string::npos)
      << created.error().Message();
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

// Two programs over one folder: each write starts from what the other wrote.
TEST(PersonalityServiceTest, WritesStartFromTheFileAnotherProcessWrote) {
  TempDir dir;
  PersonalityService one, two;
  one.startup(base::Context::Background(), dir.path());
  two.startup(base::Context::Background(), dir.path());
  const Personality a = one.CreatePersonality("A", "", "").value();
  const Personality b = two.CreatePersonality("B", "", "").value();
  ASSERT_FALSE(one.DeletePersonality(b.ID));  // one sees what two wrote
  auto items = nlohmann::json::parse(ReadFile(dir / "personalities.json"))["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], a.ID);
}

}  // namespace
}  // namespace ombrel::app
