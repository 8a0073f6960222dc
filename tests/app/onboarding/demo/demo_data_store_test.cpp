// The demo-data store: its sealed byte layout, failing closed on any damaged or foreign file
// without touching it, owner-only protection, and the rules of references and preference
// changes.
#include "app/onboarding/demo/demo_data_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/auth/session/private_files.h"
#include "base/files/atomic_file.h"
#include "base/files/read_file.h"
#include "fake_demo_api.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using testing::DemoClock;

template <typename R>
base::Error ErrorOf(const R& r) {
  return r ? base::Error() : r.error();
}

struct Store {
  ombrel::testing::TempDir dir;
  DemoClock clock;
  std::filesystem::path path = dir.path() / "ombrel" / "demo-quality-review.omc";
  demoDataStore store{{.path = path, .machineID = [] { return base::Result<std::string>(testing::MachineIDText()); },
                       .now = clock.fn()}};

  std::string Bytes() { return base::ReadUserFile(path, 1 << 20).value(); }
  json Plain() {
    std::string sealed = Bytes();
    return json::parse(openPrivateFileGCM(store.key().value(), sealed).value());
  }
  void Add(const std::string& ref, std::chrono::seconds ttl = std::chrono::hours(24), uint64_t gen = 0) {
    ASSERT_TRUE(store.prepareIfAllowed(ref, clock.In(ttl), gen).value_or(false)) << ref;
  }
};

TEST(DemoDataStore, SealedLayoutIsNonceCiphertextTagOfTheStateJson) {
  Store s;
  s.Add("ref-1");
  const std::string bytes = s.Bytes();
  // The key is SHA-256 of the machine-bound ID text, one zero byte and the label, so the file
  // opens only with the key of this machine ID.
  auto key = s.store.key();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  auto plain = openPrivateFileGCM(*key, bytes);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(bytes.size(), 12 + plain->size() + 16);
  json state = json::parse(*plain);
  ASSERT_EQ(state["references"].size(), 1u);
  const json& r = state["references"][0];
  EXPECT_EQ(plain->substr(0, 30), R"({"version":1,"objected":false,)");
  EXPECT_EQ(r["reference"], "ref-1");
  EXPECT_EQ(r["created_at"], base::FormatRFC3339(*s.clock.t));
  EXPECT_EQ(r["pendingConfirmation"], true);
  EXPECT_FALSE(r.contains("cleanupPending"));
  EXPECT_FALSE(r.contains("preferenceGeneration"));
  EXPECT_FALSE(state.contains("preferenceGeneration"));

  demoDataStore other{{.path = s.path, .machineID = [] {
                         return base::Result<std::string>("fedcba9876543210fedcba9876543210");
                       }}};
  auto foreign = other.reviewAuthority();
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().Message().starts_with("decrypt demo data store: ")) << foreign.error().Message();
}

TEST(DemoDataStore, OwnerOnlyFileInOwnerOnlyFolderAndOthersReadableRefused) {
  Store s;
  s.Add("ref-1");
  struct stat st;
  ASSERT_EQ(stat(s.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(s.path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  for (mode_t mode : {0640, 0604, 0620}) {
    ASSERT_EQ(chmod(s.path.c_str(), mode), 0);
    const std::string before = s.Bytes();
    auto r = s.store.references();
    ASSERT_FALSE(r) << std::oct << mode;
    EXPECT_TRUE(r.error().Message().starts_with("read demo data store: ")) << r.error().Message();
    EXPECT_FALSE(s.store.prepareIfAllowed("ref-2", s.clock.In(std::chrono::hours(1)), 0));
    EXPECT_EQ(s.Bytes(), before);
  }
}

TEST(DemoDataStore, DamagedOrForeignFileFailsEveryOperationAndStaysByteIdentical) {
  Store s;
  s.Add("ref-1");
  const std::string good = s.Bytes();
  const std::string key = s.store.key().value();
  struct Case {
    const char* name;
    std::string bytes;
    const char* prefix;
  };
  std::string flipped = good;
  flipped[20] ^= 0x01;
  std::vector<Case> cases = {
      {"one changed byte", flipped, "decrypt demo data store: "},
      {"too short", good.substr(0, 5), "decrypt demo data store: "},
      {"version 2", sealPrivateFileGCM(key, R"({"version":2,"objected":false,"references":[]})").value(),
       "invalid demo data store"},
      {"not json", sealPrivateFileGCM(key, "{nope").value(), "invalid demo data store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(base::WriteFileAtomicOwnerOnly(s.path, c.bytes));
    std::vector<base::Error> errors;
    errors.push_back(ErrorOf(s.store.preference({})));
    errors.push_back(ErrorOf(s.store.reviewAuthority()));
    errors.push_back(ErrorOf(s.store.prepareIfAllowed("ref-9", s.clock.In(std::chrono::hours(1)), 0)));
    errors.push_back(s.store.markConfirmed("ref-1", 0));
    errors.push_back(ErrorOf(s.store.beginPreferenceChange(true)));
    errors.push_back(ErrorOf(s.store.finishPreferenceChange(false, {}, 1)));
    errors.push_back(ErrorOf(s.store.beginConfirmation(0, nullptr)));
    errors.push_back(ErrorOf(s.store.references()));
    errors.push_back(ErrorOf(s.store.remove("x")));
    for (const base::Error& e : errors) {
      ASSERT_TRUE(e);
      EXPECT_TRUE(e.Message().starts_with(c.prefix)) << e.Message();
    }
    EXPECT_EQ(s.Bytes(), c.bytes);
  }
}

TEST(DemoDataStore, MissingFileReadsAsDefaultAndNeedsNoKey) {
  Store s;
  demoDataStore noID{{.path = s.path, .machineID = [] {
                        return base::Result<std::string>(base::Fail(base::Error::New("no machine id")));
                      }}};
  auto p = noID.preference({});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_FALSE(p->Objected);
  EXPECT_EQ(p->RecordCount, 0);
  EXPECT_FALSE(std::filesystem::exists(s.path));
  auto add = noID.prepareIfAllowed("ref", s.clock.In(std::chrono::hours(1)), 0);
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error().Message(), "derive demo data store key");
}

// The state's counters are whole numbers in their type's range: anything else is a foreign
// state, refused, never converted (a number past the range was undefined behaviour).
TEST(DemoDataStore, StateCountersAreWholeNumbersInRange) {
  const auto state = [](const std::string& generation, const std::string& version = "1") {
    return R"({"version":)" + version + R"(,"objected":false,"preferenceGeneration":)" + generation +
           R"(,"references":[{"id":"x","reference":"r","preferenceGeneration":)" + generation + "}]}";
  };
  auto kept = decodeDemoDataStoreState(state("18446744073709551615"));
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->preferenceGeneration, UINT64_MAX);
  ASSERT_EQ(kept->references.size(), 1u);
  EXPECT_EQ(kept->references[0].preferenceGeneration, UINT64_MAX);
  for (const std::string bad : {"3.3e97", "-1", "2.5", "18446744073709551616", "1e19"}) {
    EXPECT_FALSE(decodeDemoDataStoreState(state(bad))) << bad;
  }
  EXPECT_FALSE(decodeDemoDataStoreState(state("0", "1.0")));
  EXPECT_FALSE(decodeDemoDataStoreState(state("0", "1e300")));
}

TEST(DemoDataStore, ReferenceRules) {
  Store s;
  const std::string hour = s.clock.In(std::chrono::hours(1));
  EXPECT_TRUE(s.store.prepareIfAllowed(std::string(4096, 'r'), hour, 0).value_or(false));
  auto tooLong = s.store.prepareIfAllowed(std::string(4097, 'r'), hour, 0);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Message(), "invalid demo data reference");
  auto past = s.store.prepareIfAllowed("ref-past", s.clock.In(std::chrono::seconds(-1)), 0);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().Message(), "invalid demo data reference expiry");
  EXPECT_FALSE(s.store.prepareIfAllowed("ref-old-gen", hour, 7).value());

  // The same reference twice keeps one entry with the later expiry, in UTC with its fraction.
  ASSERT_TRUE(s.store.prepareIfAllowed("ref-twice", hour, 0).value());
  ASSERT_TRUE(s.store.prepareIfAllowed("ref-twice", "2030-03-17T20:00:00.250+02:00", 0).value());
  json refs = s.Plain()["references"];
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[1]["expires_at"], "2030-03-17T18:00:00.25Z");
}

TEST(DemoDataStore, HundredReferencesAtMostAndNothingWrittenForTheNext) {
  Store s;
  for (int i = 0; i < 100; ++i) s.Add(fmt::format("ref-{}", i));
  const std::string before = s.Bytes();
  EXPECT_FALSE(s.store.prepareIfAllowed("ref-100", s.clock.In(std::chrono::hours(1)), 0).value());
  EXPECT_EQ(s.Bytes(), before);
  EXPECT_TRUE(s.store.prepareIfAllowed("ref-5", s.clock.In(std::chrono::hours(24)), 0).value());
}

TEST(DemoDataStore, ExpiredReferencesAreDroppedAndUnreadableExpiryStays) {
  Store s;
  s.Add("short", std::chrono::seconds(30));
  s.Add("long");
  json state = s.Plain();
  state["references"].push_back({{"id", "x"}, {"reference", "odd"}, {"created_at", "2030-01-01T00:00:00Z"},
                                 {"expires_at", "whenever"}, {"unknownKey", 1}});
  ASSERT_FALSE(base::WriteFileAtomicOwnerOnly(s.path, sealPrivateFileGCM(s.store.key().value(), state.dump()).value()));
  s.clock.Advance(std::chrono::seconds(31));
  auto list = s.store.references();
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::string> refs;
  for (const auto& r : list->references) refs.push_back(r.reference);
  EXPECT_EQ(refs, (std::vector<std::string>{"long", "odd"}));
  EXPECT_EQ(s.Plain()["references"].size(), 2u);  // rewritten without the expired one
}

TEST(DemoDataStore, PreferenceChangeCleansPendingAndFencesEarlierWork) {
  Store s;
  s.Add("pending");
  s.Add("confirmed");
  ASSERT_FALSE(s.store.markConfirmed("confirmed", 0));

  // Withdrawing asks the server only about records never confirmed.
  auto change = s.store.beginPreferenceChange(false);
  ASSERT_TRUE(change) << change.error().Message();
  ASSERT_EQ(change->cleanup.size(), 1u);
  EXPECT_EQ(change->cleanup[0].reference, "pending");
  json state = s.Plain();
  EXPECT_EQ(state["objected"], true);
  EXPECT_EQ(state["preferenceGeneration"], 1);
  EXPECT_FALSE(s.store.prepareIfAllowed("late", s.clock.In(std::chrono::hours(1)), 0).value());  // old generation

  // Another change in between: the clean-up is kept, the preference is that change's.
  auto second = s.store.beginPreferenceChange(true);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->cleanup.size(), 2u);  // an objection cleans confirmed records too
  auto finish = s.store.finishPreferenceChange(false, change->cleanup, change->state.preferenceGeneration);
  ASSERT_FALSE(finish);
  EXPECT_EQ(finish.error().Message(), "demo data preference changed during cleanup");
  state = s.Plain();
  EXPECT_EQ(state["objected"], true);
  ASSERT_EQ(state["references"].size(), 1u);
  EXPECT_EQ(state["references"][0]["reference"], "confirmed");

  auto done = s.store.finishPreferenceChange(false, second->cleanup, second->state.preferenceGeneration);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_FALSE(s.Plain()["objected"]);
  EXPECT_TRUE(s.Plain()["references"].empty());
}

TEST(DemoDataStore, PreferenceChangeCancelsConfirmationsInFlight) {
  Store s;
  auto c = s.store.beginConfirmation(0, nullptr);
  ASSERT_TRUE(c && c->allowed);
  EXPECT_FALSE(c->context.Err());
  ASSERT_TRUE(s.store.beginPreferenceChange(true));
  EXPECT_TRUE(c->context.Err());
  auto refused = s.store.beginConfirmation(0, nullptr);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->allowed);
}

}  // namespace
}  // namespace ombrel::app
