// VisionDesktopService over a real profile store and a fake watcher engine that keeps an index
// of the watchers it has learned, as the real one does: create, update, delete and test with
// their rollbacks, the records the UI sees, the window captures, drafting and the overlays.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "app/profiles/profile_test_support.h"
#include "app/vision/profile_watcher_access.h"
#include "app/vision/vision_desktop_service.h"
#include "base/formats/json_encoder.h"
#include "engine/vision/watcher/watcher_engine.h"
#include "base/http/http_client.h"
#include "engine/gateway/fake_gateway.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using profiles_test::FileWith;
using profiles_test::StoreFixture;

class FakeEngine final : public engine::VisionService, public engine::WatcherListEditor {
 public:
  explicit FakeEngine(ProfileService& s) : store(s) {}
  base::Error UpdateWatchers(const std::string& pid,
                             const std::function<base::Error(std::vector<engine::WatcherConfig>&)>& edit) override {
    ++edits;
    auto list = TRY(store.GetWatchers(pid));
    std::vector<engine::WatcherConfig> next(list.begin(), list.end());
    TRY(edit(next));
    return store.SaveWatchers(pid, next);
  }
  base::Error DeleteWatcher(const std::string& id) override {
    if (!index.count(id)) return base::Error::Format("watcher {} not found", id);
    auto list = TRY(store.GetWatchers(index[id]));
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.ID == id; });
    if (it == list.end()) return base::Error::Format("watcher {} not found in its profile", id);
    running.erase(id);
    list.erase(it);
    TRY(store.SaveWatchers(index[id], list));
    index.erase(id);
    return {};
  }
  engine::VisionState GetState() override {
    return {static_cast<int64_t>(running.size()), static_cast<int64_t>(running.size()),
            static_cast<int64_t>(index.size()), !running.empty()};
  }
  base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string& pid) override {
    if (failGet) return base::Fail(failGet);
    auto list = TRY(store.GetWatchers(pid));
    for (const auto& w : list) index[w.ID] = pid;
    return std::vector<engine::WatcherConfig>(list.begin(), list.end());
  }
  base::Error StartWatcher(const std::string& id) override {
    starts.push_back(id);
    if (!index.count(id)) return base::Error::Format("watcher {} not found", id);
    if (failStart.count(id)) return base::Error::New("start refused");
    running.insert(id);
    return {};
  }
  base::Error StopWatcher(const std::string& id) override {
    running.erase(id);
    return {};
  }
  base::Result<engine::WatcherTestResult> TestWatcher(const engine::WatcherConfig&, const std::string& s) override {
    return engine::WatcherTestResult{true, "no_change", s, "nothing changed", ""};
  }

  ProfileService& store;
  std::map<std::string, std::string> index;
  std::set<std::string> running, failStart;
  std::vector<std::string> starts;
  base::Error failGet;
  int edits = 0;
};

constexpr const char* kProfile =
    R"({"id":"p","accountId":"me@example.com","personalityId":"calm","autoSwitchMode":"window_focus",)"
    R"("bindingSets":[{"id":"combat","name":"Combat"}],)"
    R"("gameId":"custom","gameAssociationId":"custom:p"})";

WatcherDTO validDTO() {
  WatcherDTO w;
  w.schemaVersion = 7;
  w.id = "mine";
  w.name = " Shields ";
  w.profileId = "p";
  w.region = {10, 10, 100, 100};
  w.windowRelativeRegion = engine::NormalizedRect{0.1, 0.2, 0.3, 0.4};
  w.windowAnchorProcessName = "game.exe";
  w.result = {"alert", true, "none", "", "", ""};
  w.detector = {"basic_ocr", 0, "", false, false};
  w.frequency = 5000;
  return w;
}

captureWindowTarget window(uint64_t hwnd, engine::Rect b, std::string process = "game.exe") {
  return {std::to_string(hwnd), "Game", std::move(process), "", b, hwnd};
}

vision::Image solid(int64_t w, int64_t h, uint8_t v) {
  return {w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), v), 0, 0};
}

class ScreenShots final : public engine::ScreenCaptureProvider {
 public:
  int calls = 0;
  base::Result<engine::Image> CaptureFullScreen() override { return base::Failf("unused"); }
  base::Result<engine::Image> CaptureRegion(const engine::Rect& r) override {
    ++calls;
    return vision::ToEngine(solid(r.Width, r.Height, 7));
  }
  base::Result<std::vector<engine::Rect>> GetDisplayBounds() override { return std::vector<engine::Rect>{}; }
};

struct Rig {
  StoreFixture f;
  std::shared_ptr<ProfileService> store{std::shared_ptr<ProfileService>{}, &f.store};
  std::shared_ptr<FakeEngine> eng;
  std::shared_ptr<ScreenShots> shots = std::make_shared<ScreenShots>();
  std::vector<captureWindowTarget> windows{window(11, {100, 200, 1000, 500})};
  std::vector<uint64_t> captured;
  std::vector<std::string> events;
  std::unique_ptr<VisionDesktopService> s;

  explicit Rig(const std::string& profile = kProfile) {
    // Linked executables come from the game associations' projection.
    f.store.setAssociationProjector([](const Profile& p) {
      return p.ID == "p" ? std::vector<LinkedExecutable>{{"game.exe", "", "process_name"}, {"Launcher Window", "", "window_title"}} : std::vector<LinkedExecutable>{};
    });
    f.Start(FileWith(profile));
    f.account.SignIn("u", "me@example.com");
    eng = std::make_shared<FakeEngine>(f.store);
    VisionDesktopDeps d;
    d.profiles = store;
    d.captureProvider = shots;
    d.listTargets = [this]() -> base::Result<std::vector<captureWindowTarget>> { return windows; };
    d.captureWindow = [this](uint64_t h) -> base::Result<vision::Image> {
      captured.push_back(h);
      return solid(1000, 500, 200);
    };
    d.hideWait = std::chrono::milliseconds(0);
    s = std::make_unique<VisionDesktopService>(std::move(d));
    s->setWatcherEngine(eng);
    s->setProductAnalytics([this](const std::string& e, const auto&) { events.push_back(e); });
  }
};

TEST(VisionWatchers, CreateAssignsItsOwnIDAndStoresTheNormalisedRecord) {
  Rig rig;
  auto created = rig.s->CreateWatcher(validDTO());
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(created->id.rfind("watcher-", 0), 0u);
  EXPECT_EQ(created->id.size(), 8u + 36u);
  EXPECT_EQ(created->schemaVersion, 2);
  EXPECT_EQ(created->afkTimeoutMinutes, 10);
  EXPECT_EQ(created->name, "Shields");
  auto stored = json::parse(rig.f.fileText())["profiles"][0]["watchers"];
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], created->id);
  EXPECT_EQ(stored[0]["afkTimeoutMinutes"], 10);
  EXPECT_TRUE(rig.eng->starts.empty());  // disabled: nothing started
  EXPECT_EQ(rig.events, std::vector<std::string>{"watcher_created"});
  ASSERT_EQ(rig.s->GetWatchers("p").size(), 1u);

  json out = ToJson(*created);
  EXPECT_EQ(out["activePersonalityId"], "");
  EXPECT_TRUE(out.contains("windowRelativeRegion"));
  WatcherDTO plain = *created;
  plain.windowRelativeRegion.reset();
  EXPECT_FALSE(ToJson(plain).contains("windowRelativeRegion"));
}

// A stored watcher the rules refuse (edited into the file by hand) is listed with its reason,
// so that the page can mend it or delete it.
TEST(VisionWatchers, AnInvalidStoredWatcherIsListedWithItsErrorAndCanBeMendedOrDeleted) {
  engine::WatcherConfig bad = profiles_test::ValidWatcher("p", "HandEdited");
  bad.WindowAnchorProcessName = "game.exe";
  bad.Region = {0, 0, 10, 10};
  bad.AFKTimeoutMinutes = 99;
  base::JsonWriter w;
  engine::WriteJson(w, bad);
  json profile = json::parse(kProfile);
  const json stored = json::parse(*w.Finish());
  profile["watchers"] = json::array({stored, stored});
  profile["watchers"][1]["id"] = "w-other";
  profile["watchers"][1]["afkTimeoutMinutes"] = 10;
  Rig rig(profile.dump());
  vision::WatcherEngineOptions o;
  o.store = std::make_shared<vision::JSONWatcherStore>(std::make_shared<ProfileWatcherAccess>(rig.store),
                                                       std::filesystem::path());
  auto eng = std::make_shared<vision::WatcherEngine>(std::move(o));
  rig.s->setWatcherEngine(eng);

  auto listed = rig.s->GetWatchers("p");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "w-other");
  EXPECT_EQ(listed[0].error, "");
  EXPECT_FALSE(ToJson(listed[0]).contains("error"));
  EXPECT_EQ(listed[1].id, bad.ID);
  EXPECT_NE(listed[1].error.find("load watcher \"w-HandEdited\""), std::string::npos) << listed[1].error;
  EXPECT_EQ(ToJson(listed[1])["error"], listed[1].error);
  ASSERT_TRUE(listed[0].status);  // the engine's account of each
  EXPECT_EQ(listed[0].status->State, "stopped");
  EXPECT_EQ(ToJson(listed[0])["status"], (json{{"state", "stopped"}, {"consecutiveErrors", 0}}));

  WatcherDTO mended = listed[1];
  mended.afkTimeoutMinutes = 15;
  mended.error.clear();
  auto updated = rig.s->UpdateWatcher(mended);
  ASSERT_TRUE(updated) << updated.error().Message();
  listed = rig.s->GetWatchers("p");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, bad.ID);  // valid again, in its stored place
  EXPECT_EQ(listed[0].error, "");
  EXPECT_EQ(listed[0].afkTimeoutMinutes, 15);

  // Broken again by hand, then deleted from the page.
  profile["watchers"][0]["afkTimeoutMinutes"] = 99;
  Rig again(profile.dump());
  vision::WatcherEngineOptions o2;
  o2.store = std::make_shared<vision::JSONWatcherStore>(std::make_shared<ProfileWatcherAccess>(again.store),
                                                        std::filesystem::path());
  again.s->setWatcherEngine(std::make_shared<vision::WatcherEngine>(std::move(o2)));
  ASSERT_EQ(again.s->GetWatchers("p").size(), 2u);
  ASSERT_FALSE(again.s->DeleteWatcher("p", bad.ID));
  auto left = again.s->GetWatchers("p");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "w-other");
}

// One stored watcher the rules refuse (an interval below 5 s, edited by hand) is its own fault:
// creating another and updating a valid one go through, and it stays stored as it was.
TEST(VisionWatchers, AnInvalidStoredWatcherBlocksNoChangeToTheOthers) {
  engine::WatcherConfig bad = profiles_test::ValidWatcher("p", "Fast");
  bad.Frequency = 1000;
  engine::WatcherConfig good = profiles_test::ValidWatcher("p", "Good");
  base::JsonWriter wb, wg;
  engine::WriteJson(wb, bad);
  engine::WriteJson(wg, good);
  json profile = json::parse(kProfile);
  profile["watchers"] = json::array({json::parse(*wb.Finish()), json::parse(*wg.Finish())});
  Rig rig(profile.dump());
  vision::WatcherEngineOptions o;
  o.store = std::make_shared<vision::JSONWatcherStore>(std::make_shared<ProfileWatcherAccess>(rig.store),
                                                       std::filesystem::path());
  rig.s->setWatcherEngine(std::make_shared<vision::WatcherEngine>(std::move(o)));
  const json storedBad = json::parse(rig.f.fileText())["profiles"][0]["watchers"][0];

  auto created = rig.s->CreateWatcher(validDTO());
  ASSERT_TRUE(created) << created.error().Message();
  auto listed = rig.s->GetWatchers("p");
  auto goodDTO = std::find_if(listed.begin(), listed.end(), [](const WatcherDTO& d) { return d.id == "w-Good"; });
  ASSERT_NE(goodDTO, listed.end());
  WatcherDTO changed = *goodDTO;
  changed.name = "Better";
  auto updated = rig.s->UpdateWatcher(changed);
  ASSERT_TRUE(updated) << updated.error().Message();

  auto stored = json::parse(rig.f.fileText())["profiles"][0]["watchers"];
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], storedBad);
  EXPECT_EQ(stored[1]["name"], "Better");
  listed = rig.s->GetWatchers("p");
  auto fast = std::find_if(listed.begin(), listed.end(), [](const WatcherDTO& d) { return d.id == "w-Fast"; });
  ASSERT_NE(fast, listed.end());
  EXPECT_NE(fast->error.find("watcher interval must be at least 5000 milliseconds"), std::string::npos) << fast->error;
}

// A watcher the engine disabled after its errors reads so after a restart too (a new engine
// over the stored list); enabling it from the page clears the stored mark.
TEST(VisionWatchers, DisabledAfterErrorsOutlivesTheProcess) {
  engine::WatcherConfig w = profiles_test::ValidWatcher("p", "Broken");
  w.DisabledAfterErrors = true;
  base::JsonWriter jw;
  engine::WriteJson(jw, w);
  json profile = json::parse(kProfile);
  profile["watchers"] = json::array({json::parse(*jw.Finish())});
  EXPECT_EQ(profile["watchers"][0]["disabledAfterErrors"], true);
  Rig rig(profile.dump());
  vision::WatcherEngineOptions o;
  o.store = std::make_shared<vision::JSONWatcherStore>(std::make_shared<ProfileWatcherAccess>(rig.store),
                                                       std::filesystem::path());
  rig.s->setWatcherEngine(std::make_shared<vision::WatcherEngine>(std::move(o)));
  auto listed = rig.s->GetWatchers("p");
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(listed[0].status);
  EXPECT_EQ(listed[0].status->State, "disabled");
  WatcherDTO mended = listed[0];
  mended.name = "Mended";
  ASSERT_TRUE(rig.s->UpdateWatcher(mended));
  EXPECT_FALSE(json::parse(rig.f.fileText())["profiles"][0]["watchers"][0].contains("disabledAfterErrors"));
  EXPECT_EQ(rig.s->GetWatchers("p")[0].status->State, "stopped");
}

TEST(VisionWatchers, AFailedStartLeavesTheProfileBytesAndTheEngineCountAsBefore) {
  Rig rig;
  ASSERT_TRUE(rig.s->CreateWatcher(validDTO()));  // one watcher already there
  const std::string before = rig.f.fileText();
  const int64_t count = rig.s->GetVisionState().TotalWatcherCount;
  WatcherDTO w = validDTO();
  w.enabled = true;
  // The new ID is not known beforehand: this engine refuses every start.
  class Refusing final : public engine::VisionService, public engine::WatcherListEditor {
   public:
    explicit Refusing(FakeEngine& e) : e_(e) {}
    base::Error UpdateWatchers(const std::string& p,
                               const std::function<base::Error(std::vector<engine::WatcherConfig>&)>& edit) override {
      return e_.UpdateWatchers(p, edit);
    }
    base::Error DeleteWatcher(const std::string& id) override { return e_.DeleteWatcher(id); }
    engine::VisionState GetState() override { return e_.GetState(); }
    base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string& p) override { return e_.GetWatchers(p); }
    base::Error StartWatcher(const std::string&) override { return base::Error::New("start refused"); }
    base::Error StopWatcher(const std::string& id) override { return e_.StopWatcher(id); }
    base::Result<engine::WatcherTestResult> TestWatcher(const engine::WatcherConfig& c, const std::string& s) override {
      return e_.TestWatcher(c, s);
    }

   private:
    FakeEngine& e_;
  };
  rig.s->setWatcherEngine(std::make_shared<Refusing>(*rig.eng));
  auto r = rig.s->CreateWatcher(w);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "start refused");
  EXPECT_EQ(rig.f.fileText(), before);
  EXPECT_EQ(rig.s->GetVisionState().TotalWatcherCount, count);
  EXPECT_EQ(rig.s->GetWatchers("p").size(), 1u);
}

// Edits go through the engine's locked edit of the list: an undo takes back this edit only, not
// what another writer stored meanwhile, and an engine without that edit stores nothing.
TEST(VisionWatchers, EditsGoThroughTheEngineAndAnUndoKeepsOtherWriters) {
  Rig rig;
  class OtherWriterThenRefuse final : public engine::VisionService, public engine::WatcherListEditor {
   public:
    explicit OtherWriterThenRefuse(FakeEngine& e) : e_(e) {}
    base::Error UpdateWatchers(const std::string& p,
                               const std::function<base::Error(std::vector<engine::WatcherConfig>&)>& edit) override {
      return e_.UpdateWatchers(p, edit);
    }
    base::Error DeleteWatcher(const std::string& id) override { return e_.DeleteWatcher(id); }
    engine::VisionState GetState() override { return e_.GetState(); }
    base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string& p) override { return e_.GetWatchers(p); }
    base::Error StartWatcher(const std::string&) override {
      // Another edit of the same profile lands before this start is refused.
      engine::WatcherConfig other = watcherConfigOf(validDTO());
      other.ID = "other-writer";
      TRY(e_.UpdateWatchers("p", [&](std::vector<engine::WatcherConfig>& l) -> base::Error {
        l.push_back(other);
        return {};
      }));
      return base::Error::New("start refused");
    }
    base::Error StopWatcher(const std::string& id) override { return e_.StopWatcher(id); }
    base::Result<engine::WatcherTestResult> TestWatcher(const engine::WatcherConfig& c, const std::string& s) override {
      return e_.TestWatcher(c, s);
    }

   private:
    FakeEngine& e_;
  };
  rig.s->setWatcherEngine(std::make_shared<OtherWriterThenRefuse>(*rig.eng));
  WatcherDTO w = validDTO();
  w.enabled = true;
  auto r = rig.s->CreateWatcher(w);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "start refused");
  auto stored = json::parse(rig.f.fileText())["profiles"][0]["watchers"];
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], "other-writer");

  rig.s->setWatcherEngine(rig.eng);
  const int before = rig.eng->edits;
  WatcherDTO created = rig.s->CreateWatcher(validDTO()).value();
  created.name = "Renamed";
  ASSERT_TRUE(rig.s->UpdateWatcher(created));
  EXPECT_EQ(rig.eng->edits, before + 2);

  // An engine that cannot edit the lists under their lock is refused before anything is stored.
  class Plain final : public engine::VisionService {
   public:
    explicit Plain(FakeEngine& e) : e_(e) {}
    base::Error DeleteWatcher(const std::string& id) override { return e_.DeleteWatcher(id); }
    engine::VisionState GetState() override { return e_.GetState(); }
    base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string& p) override { return e_.GetWatchers(p); }
    base::Error StartWatcher(const std::string& id) override { return e_.StartWatcher(id); }
    base::Error StopWatcher(const std::string& id) override { return e_.StopWatcher(id); }
    base::Result<engine::WatcherTestResult> TestWatcher(const engine::WatcherConfig& c, const std::string& s) override {
      return e_.TestWatcher(c, s);
    }

   private:
    FakeEngine& e_;
  };
  rig.s->setWatcherEngine(std::make_shared<Plain>(*rig.eng));
  const std::string bytes = rig.f.fileText();
  EXPECT_EQ(rig.s->CreateWatcher(validDTO()).error().Message(), "watcher engine cannot edit watcher lists");
  EXPECT_EQ(rig.s->UpdateWatcher(created).error().Message(), "watcher engine cannot edit watcher lists");
  EXPECT_EQ(rig.f.fileText(), bytes);
}

TEST(VisionWatchers, UpdateStopsSavesAndRestoresTheOldOneWhenTheNewOneFails) {
  Rig rig;
  WatcherDTO w = validDTO();
  w.enabled = true;
  WatcherDTO created = rig.s->CreateWatcher(w).value();
  EXPECT_EQ(rig.eng->running.count(created.id), 1u);

  WatcherDTO off = created;
  off.enabled = false;
  off.name = "Hull";
  ASSERT_TRUE(rig.s->UpdateWatcher(off));
  EXPECT_EQ(rig.eng->running.count(created.id), 0u);
  EXPECT_EQ(json::parse(rig.f.fileText())["profiles"][0]["watchers"][0]["name"], "Hull");

  WatcherDTO on = off;
  on.enabled = true;
  on.name = "Fuel";
  ASSERT_TRUE(rig.s->UpdateWatcher(on));
  rig.eng->failStart.insert(created.id);
  WatcherDTO again = on;
  again.name = "Broken";
  rig.eng->starts.clear();
  auto r = rig.s->UpdateWatcher(again);
  ASSERT_FALSE(r);
  // The old record runs under the same ID, so its restart is refused too, and joined.
  EXPECT_EQ(r.error().Message(), "start refused\nstart refused");
  EXPECT_EQ(json::parse(rig.f.fileText())["profiles"][0]["watchers"][0]["name"], "Fuel");
  EXPECT_EQ(rig.eng->starts.size(), 2u);  // the new record, then the old one again

  WatcherDTO blanks = on;
  blanks.id = " " + on.id + " ";
  EXPECT_EQ(rig.s->UpdateWatcher(blanks).error().Message(), "watcher " + blanks.id + " not found");
  EXPECT_EQ(rig.s->DeleteWatcher("p", "nope").Message(), "watcher nope not found in profile p");
  EXPECT_FALSE(rig.s->DeleteWatcher(" p ", on.id));
  EXPECT_TRUE(rig.s->GetWatchers("p").empty());
}

TEST(VisionWatchers, RulesAndTargets) {
  Rig rig;
  struct {
    std::function<void(WatcherDTO&)> edit;
    const char* want;
  } cases[] = {
      {[](WatcherDTO& w) { w.windowAnchorProcessName = ""; }, "watcher target must be a linked profile window"},
      {[](WatcherDTO& w) { w.windowAnchorProcessName = "other.exe"; }, "watcher target is not linked to this profile"},
      {[](WatcherDTO& w) { w.result = {"switch_binding_set", false, "none", "", "missing", ""}; },
       "binding set not found: missing"},
      {[](WatcherDTO& w) { w.afkTimeoutMinutes = 61; }, "watcher AFK timeout must be between 5 and 60 minutes"},
  };
  for (const auto& c : cases) {
    WatcherDTO w = validDTO();
    c.edit(w);
    auto r = rig.s->CreateWatcher(w);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
    auto t = rig.s->TestWatcher(w, "s-1");
    EXPECT_FALSE(t.Success);
    EXPECT_EQ(t.SessionID, "s-1");
    EXPECT_EQ(t.Error, c.want);
  }
  // A window of the profile that runs under another name anchors too.
  rig.windows.push_back(window(12, {0, 0, 50, 50}, "launcher.bin"));
  rig.windows.back().Title = "Launcher Window";
  WatcherDTO w = validDTO();
  w.windowAnchorProcessName = "LAUNCHER.BIN";
  EXPECT_FALSE(rig.s->validateWatcherProfileTarget(watcherConfigOf(w)));

  auto t = rig.s->TestWatcher(validDTO(), "s-2");
  EXPECT_TRUE(t.Success);
  EXPECT_EQ(t.SessionID, "s-2");

  struct {
    double x, y, w, h;
    const char* want;
  } rects[] = {
      {0, 0, 0, 1, "window-relative region must have positive width and height"},
      {-0.1, 0, 0.5, 0.5, "window-relative region coordinates must be non-negative"},
      {1, 0, 0.5, 0.5, "window-relative region origin must be less than 1"},
      {0.5, 0, 0.500002, 0.5, "window-relative region must stay within window bounds"},
      {0.5, 0, 0.5000005, 0.5, ""},
  };
  for (const auto& r : rects) EXPECT_EQ(validateNormalizedRect(r.x, r.y, r.w, r.h).Message(), r.want);
}

TEST(VisionWatchers, WithoutAnEngine) {
  Rig rig;
  rig.s->setWatcherEngine(nullptr);
  EXPECT_TRUE(rig.s->GetWatchers("p").empty());
  EXPECT_EQ(rig.s->CreateWatcher(validDTO()).error().Message(), "watcher engine not initialized");
  EXPECT_EQ(rig.s->DeleteWatcher("p", "w").Message(), "watcher engine not initialized");
  auto t = rig.s->TestWatcher(validDTO(), "s-1");
  EXPECT_EQ(t.SessionID, "");
  EXPECT_EQ(t.Error, "watcher engine not initialized");
  EXPECT_EQ(rig.s->GetVisionState().TotalWatcherCount, 0);
}

TEST(VisionCapture, GameWindowFirstThenTheScreen) {
  Rig rig;
  auto whole = rig.s->captureImageForRegion({100, 200, 1000, 500});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Width, 1000);
  auto part = rig.s->captureImageForRegion({350, 250, 500, 100});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Width, 500);
  EXPECT_EQ(part->Height, 100);
  EXPECT_EQ(part->Pixels[0], 200);
  EXPECT_EQ(rig.shots->calls, 0);
  auto screen = rig.s->captureImageForRegion({0, 0, 40, 30});
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->Pixels[0], 7);
  EXPECT_EQ(rig.shots->calls, 1);

  auto list = rig.s->ListCaptureWindows(" p ");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0).id, "11");
  Rig off(std::string(kProfile).replace(std::string(kProfile).find("window_focus"), 12, "disabled"));
  EXPECT_EQ(off.s->ListCaptureWindows("p").error().Message(), "profile window detection is not configured");
}

TEST(VisionDrafting, RegionsAndLimits) {
  engine::Rect r = rectFromNormalisedWindowRegion({100, 200, 1000, 500}, {0.25, 0.1, 0.5, 0.2});
  EXPECT_EQ(r.X, 350);
  EXPECT_EQ(r.Y, 250);
  EXPECT_EQ(r.Width, 500);
  EXPECT_EQ(r.Height, 100);
  EXPECT_EQ(rectFromNormalisedWindowRegion({0, 0, 1000, 500}, {0.0025, 0, 0.1, 0.1}).X, 3);
  EXPECT_EQ(rectFromNormalisedWindowRegion({0, 0, 1000, 500}, {0.9, 0, 0.5, 0.1}).Width, 100);

  Profile p;
  p.ID = "p";
  vision::WatcherPlanDraft good;
  good.Name = "Fuel";
  good.Result = {"alert", "fixed", "Fuel low", "", true};
  good.Detector = {"basic_area_change", "", 10, false, true};
  good.Frequency = 5000;
  good.AFKTimeoutMinutes = 10;
  EXPECT_TRUE(watcherDTOFromPlan(p, nullptr, good));
  struct {
    std::function<void(vision::WatcherPlanDraft&)> edit;
    const char* want;
  } bad[] = {
      {[](auto& d) { d.Frequency = 3600001; }, "watcher planner interval must be at most 3600000 milliseconds"},
      {[](auto& d) { d.AFKTimeoutMinutes = 4; }, "watcher planner AFK timeout must be between 5 and 60 minutes"},
      {[](auto& d) { d.AFKTimeoutMinutes = 61; }, "watcher planner AFK timeout must be between 5 and 60 minutes"},
      {[](auto& d) { d.Detector.RequiresComparison = false; }, "interval watcher drafts must require comparison"},
      {[](auto& d) { d.RegionConfidence = 0.5; },
       "watcher planner region confidence must be zero exactly when no region is suggested"},
      {[](auto& d) { d.Region = engine::NormalizedRect{0, 0, 0.5, 0.5}; },
       "watcher planner region confidence must be zero exactly when no region is suggested"},
      {[](auto& d) { d.Frequency = 4999; }, "invalid watcher planner draft: "},
  };
  for (const auto& b : bad) {
    vision::WatcherPlanDraft d = good;
    b.edit(d);
    auto r2 = watcherDTOFromPlan(p, nullptr, d);
    ASSERT_FALSE(r2) << b.want;
    EXPECT_EQ(r2.error().Message().rfind(b.want, 0), 0u) << r2.error().Message();
  }
}

class PlannerTokens final : public gateway::TokenProvider, public vision::UserIDSource {
 public:
  std::string GetUserID() override { return "user-1"; }
  std::string AccessToken() override { return "tok"; }
  base::Result<std::string> RefreshToken() override { return base::Failf("no refresh"); }
};

TEST(VisionDrafting, PlannerDraftOrTheManualOne) {
  Rig rig;
  auto manual = rig.s->DraftWatcher("  tell me when fuel is low ", "p");
  ASSERT_TRUE(manual) << manual.error().Message();
  EXPECT_EQ(manual->status, "manual_fallback");
  EXPECT_EQ(manual->description, "tell me when fuel is low");
  EXPECT_EQ(manual->draft.name, "New watcher");
  EXPECT_EQ(manual->draft.activePersonalityId, "calm");
  EXPECT_EQ(manual->draft.detector.kind, "basic_area_change");

  gateway::testing::FakeGateway gw;
  rig.s->setWatcherPlanner(WatcherPlannerOf(std::make_shared<vision::VisionGatewayHTTPClient>(
      gw.url(), std::make_shared<PlannerTokens>(), nullptr, nullptr, std::make_shared<base::HttpClient>())));
  auto plan = [](double confidence) {
    return json{{"request_id", "req-1"},
                {"status", "draft"},
                {"draft",
                 {{"name", " Fuel "},
                  {"result", {{"kind", "alert"}, {"visualNotification", true}, {"speechMode", "fixed"}, {"fixedText", "Fuel"}}},
                  {"detector", {{"kind", "basic_area_change"}, {"changeThresholdPercent", 10}, {"requiresComparison", true}}},
                  {"frequency", 5000},
                  {"afkTimeoutMinutes", 10},
                  {"region", {{"x", 0.25}, {"y", 0.1}, {"width", 0.5}, {"height", 0.2}}},
                  {"regionConfidence", confidence}}}}
        .dump();
  };
  gw.Script("/vision/watcher-plan", {{200, plan(0.5)}, {200, plan(0.49)}, {500, "{}"}});
  auto placed = rig.s->DraftWatcher("fuel", "p");
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->status, "draft");
  EXPECT_EQ(placed->requestId, "req-1");
  EXPECT_EQ(placed->draft.name, "Fuel");
  EXPECT_EQ(placed->draft.region.X, 350);
  EXPECT_EQ(placed->draft.region.Y, 250);
  EXPECT_EQ(placed->draft.region.Width, 500);
  EXPECT_EQ(placed->draft.region.Height, 100);
  EXPECT_EQ(placed->draft.windowAnchorProcessName, "game.exe");
  EXPECT_FALSE(placed->draft.enabled);
  EXPECT_EQ(placed->draft.id, "");
  auto sent = json::parse(gw.Exchanges().at(0).body);
  EXPECT_EQ(sent["context"]["windowProcessName"], "game.exe");
  EXPECT_FALSE(sent["image"].get<std::string>().empty());

  auto unplaced = rig.s->DraftWatcher("fuel", "p");
  ASSERT_TRUE(unplaced);
  EXPECT_EQ(unplaced->draft.region.Width, 1);
  EXPECT_FALSE(unplaced->draft.windowRelativeRegion);
  EXPECT_EQ(rig.s->DraftWatcher("fuel", "p")->status, "manual_fallback");  // the planner failed

  // Two matching windows: no picture, no placement.
  rig.windows.push_back(window(13, {0, 0, 800, 600}));
  gw.Script("/vision/watcher-plan", {{200, plan(0.9)}});
  auto two = rig.s->DraftWatcher("fuel", "p");
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->draft.windowRelativeRegion);
  EXPECT_FALSE(json::parse(gw.Exchanges().back().body).contains("image"));

  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "é";
  EXPECT_TRUE(rig.s->DraftWatcher(wide, "p"));
  EXPECT_EQ(rig.s->DraftWatcher(wide + "x", "p").error().Message(), "watcher description must be at most 500 characters");
  EXPECT_EQ(rig.s->DraftWatcher("  ", "p").error().Message(), "watcher description is required");
}

// An overlay window that records its steps and can be made to fail.
class FakeOverlayWindow final : public regionOverlayWindow {
 public:
  base::Error Begin(const base::Context&) override {
    steps.push_back("begin");
    if (begun) return base::Error::New("desktop region overlay is already open");
    begun = true;
    return {};
  }
  base::Error Position(const base::Context&, const engine::Rect&) override {
    steps.push_back("position");
    return begun ? base::Error() : base::Error::New("desktop region overlay is not prepared");
  }
  base::Error Restore(const base::Context&) override {
    steps.push_back("restore");
    begun = false;
    return {};
  }
  base::Error Show(const base::Context&) override {
    steps.push_back("show");
    if (failShow) return base::Error::New("no display");
    return begun ? base::Error() : base::Error::New("desktop region overlay is not prepared");
  }
  std::vector<std::string> steps;
  bool begun = false, failShow = false;
};

TEST(VisionRegionOverlay, OneSessionAtATime) {
  Rig rig;
  auto win = std::make_shared<FakeOverlayWindow>();
  VisionDesktopDeps d;
  d.profiles = rig.store;
  d.captureProvider = rig.shots;
  d.newOverlayWindow = [win] { return win; };
  VisionDesktopService s(std::move(d));
  auto url = s.PrepareRegionOverlay("one", {0, 0, 4, 4});
  ASSERT_TRUE(url) << url.error().Message();
  EXPECT_EQ(url->rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(s.PrepareLiveRegionOverlay("two", {0, 0, 4, 4}).Message(), "desktop region overlay is already open");
  EXPECT_EQ(s.ShowRegionOverlay("two").Message(), "desktop region overlay session is no longer active");
  EXPECT_FALSE(s.ShowRegionOverlay("one"));
  EXPECT_FALSE(s.RestoreRegionOverlay("two"));  // another ID: nothing
  EXPECT_TRUE(win->begun);
  EXPECT_FALSE(s.RestoreRegionOverlay("one"));
  EXPECT_FALSE(win->begun);
  EXPECT_FALSE(s.RestoreRegionOverlay(""));

  EXPECT_FALSE(s.PrepareLiveRegionOverlay(" ", {0, 0, 4, 4}));  // IDs are not trimmed
  win->failShow = true;
  EXPECT_EQ(s.ShowRegionOverlay(" ").Message(), "show desktop region overlay: no display");
  EXPECT_FALSE(win->begun);
  EXPECT_FALSE(s.RestoreRegionOverlay(" "));
  EXPECT_EQ(s.PrepareRegionOverlay("", {0, 0, 4, 4}).error().Message(), "desktop region overlay session ID is required");
  EXPECT_EQ(s.PrepareRegionOverlay("x", {0, 0, 0, 4}).error().Message(),
            "capture region must have positive width and height");
  EXPECT_FALSE(s.SupportsSeparateDesktopRegionOverlay());
  EXPECT_EQ(s.SelectDesktopRegion(base::Context::Background(), {}).error().Message(),
            "separate desktop region overlay is unavailable");
}

}  // namespace
}  // namespace ombrel::app
