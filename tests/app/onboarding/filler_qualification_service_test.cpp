// Filler-qualification admission: a tester sandbox below ~/Downloads with its ownership marker
// is admitted, every way the proof can be wrong is refused with its reason, and a sandbox that
// changes after admission withdraws the admission for good.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "app/onboarding/filler_qualification_service.h"
#include "base/time/fake_clock.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Sandbox {
  testing::TempDir tmp;
  fs::path home = fs::canonical(tmp.path());
  std::string runID = "qa_run-7";
  std::string number = "1";
  base::FakeClock clock;  // 2024-01-01
  std::map<std::string, std::string> env;
  std::shared_ptr<engineFillerQualification> diagnostics, admitted;

  fs::path root() const { return home / "Downloads" / ("ombrel-windows-tester-" + runID + "-profile-" + number); }
  json marker() const {
    return {{"root", root().string()},
            {"appdata", (root() / "AppData").string()},
            {"localAppdata", (root() / "LocalAppData").string()},
            {"webview", (root() / "AppData" / "Ombrel.exe" / "EBWebView").string()},
            {"empty", true},
            {"runId", runID},
            {"createdUtc", "2023-12-31T23:59:59.5Z"}};
  }
  void writeMarker(const std::string& text) const { std::ofstream(root() / "ownership.json", std::ios::binary) << text; }
  // The tree as the launcher lays it out, pointed at by the environment.
  void build() {
    fs::create_directories(root() / "AppData");
    fs::create_directories(root() / "LocalAppData");
    writeMarker(marker().dump());
    env = {{"OMBREL_WINDOWS_TEST_FILLER_QUALIFICATION_RUN_ID", runID},
           {"HOME", home.string()},
           {"XDG_CONFIG_HOME", (root() / "AppData").string()},
           {"XDG_DATA_HOME", (root() / "LocalAppData").string()}};
  }
  std::shared_ptr<FillerQualificationService> start(bool staging = true, fillerQualificationAccount account = {}) {
    FillerQualificationLaunch launch{.staging = staging, .env = [this](std::string_view n) -> std::optional<std::string> {
      auto it = env.find(std::string(n));
      if (it == env.end()) return std::nullopt;
      return it->second;
    }, .clock = &clock, .account = std::move(account)};
    return newFillerQualificationService(fillerQualificationVoice{&diagnostics, &admitted}, launch);
  }
  static std::string reason(FillerQualificationService& s) { return s.GetStatus().Admission.value().Reason; }
};

TEST(FillerQualificationAdmission, SandboxIsAdmittedAndEditingTheMarkerRevokesIt) {
  Sandbox box;
  box.build();
  auto s = box.start();
  auto status = s->GetStatus();
  EXPECT_TRUE(status.Available);
  EXPECT_EQ(status.RunID, box.runID);
  EXPECT_EQ(status.State, "idle");
  ASSERT_TRUE(status.Admission);
  EXPECT_EQ(status.Admission->Result, "admitted");
  EXPECT_TRUE(status.Admission->ControllerConstructed);
  EXPECT_EQ(box.admitted, s);
  EXPECT_EQ(box.diagnostics, s);

  // The same folder, written differently: still a change of the proof.
  json edited = box.marker();
  edited["root"] = box.root().string() + "/";
  box.writeMarker(edited.dump());
  status = s->GetStatus();
  EXPECT_FALSE(status.Available);
  EXPECT_EQ(status.Admission->Result, "revoked");
  EXPECT_EQ(status.Admission->Reason, "ownership_changed");

  // Withdrawn for good: the original marker back does not restore it.
  box.writeMarker(box.marker().dump());
  EXPECT_EQ(Sandbox::reason(*s), "ownership_changed");
  EXPECT_EQ(s->Disarm().second.Message(), "filler qualification unavailable during owner transition");
}

TEST(FillerQualificationAdmission, ReplacedMarkerOrMovedFolderRevokes) {
  {
    Sandbox box;
    box.build();
    auto s = box.start();
    ASSERT_EQ(Sandbox::reason(*s), "admitted");
    // Same content, another file (written beside it first, so it cannot reuse the inode).
    std::ofstream(box.root() / "new.json", std::ios::binary) << box.marker().dump();
    fs::rename(box.root() / "new.json", box.root() / "ownership.json");
    EXPECT_EQ(Sandbox::reason(*s), "marker_identity_changed");
  }
  {
    Sandbox box;
    box.build();
    auto s = box.start();
    ASSERT_EQ(Sandbox::reason(*s), "admitted");
    fs::rename(box.root() / "LocalAppData", box.root() / "old");
    fs::create_directory(box.root() / "LocalAppData");
    EXPECT_EQ(Sandbox::reason(*s), "directory_identity_changed");
  }
}

TEST(FillerQualificationAdmission, RefusedSandboxesGiveTheirReason) {
  struct Case {
    const char* name;
    std::function<void(Sandbox&)> spoil;  // after the tree is built
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"accepted as built", [](Sandbox&) {}, "admitted"},
      {"byte-order mark", [](Sandbox& b) { b.writeMarker("\xEF\xBB\xBF" + b.marker().dump()); }, "admitted"},
      {"unset run id", [](Sandbox& b) { b.env.erase("OMBREL_WINDOWS_TEST_FILLER_QUALIFICATION_RUN_ID"); }, "not_requested"},
      {"run id of 101", [](Sandbox& b) { b.env["OMBREL_WINDOWS_TEST_FILLER_QUALIFICATION_RUN_ID"] = std::string(101, 'a'); }, "run_id_invalid"},
      {"run id with dot", [](Sandbox& b) { b.env["OMBREL_WINDOWS_TEST_FILLER_QUALIFICATION_RUN_ID"] = "a.b"; }, "run_id_invalid"},
      {"run id with blank", [](Sandbox& b) { b.env["OMBREL_WINDOWS_TEST_FILLER_QUALIFICATION_RUN_ID"] = "a b"; }, "run_id_invalid"},
      {"no home", [](Sandbox& b) { b.env.erase("HOME"); }, "home_unavailable"},
      {"no config variable", [](Sandbox& b) { b.env.erase("XDG_CONFIG_HOME"); }, "environment_missing"},
      {"no local variable", [](Sandbox& b) { b.env.erase("XDG_DATA_HOME"); }, "environment_missing"},
      {"local elsewhere", [](Sandbox& b) { b.env["XDG_DATA_HOME"] = b.home.string(); }, "root_topology_mismatch"},
      {"profile 0", [](Sandbox& b) { b.number = "0"; b.build(); }, "root_topology_mismatch"},
      {"profile 01", [](Sandbox& b) { b.number = "01"; b.build(); }, "root_topology_mismatch"},
      {"missing local folder", [](Sandbox& b) { fs::remove(b.root() / "LocalAppData"); }, "directory_not_canonical"},
      {"linked local folder", [](Sandbox& b) {
         fs::remove(b.root() / "LocalAppData");
         fs::create_directory(b.home / "elsewhere");
         fs::create_directory_symlink(b.home / "elsewhere", b.root() / "LocalAppData");
       }, "directory_not_canonical"},
      {"webview is a file", [](Sandbox& b) {
         fs::create_directory(b.root() / "AppData" / "Ombrel.exe");
         std::ofstream(b.root() / "AppData" / "Ombrel.exe" / "EBWebView") << "x";
       }, "webview_not_canonical"},
      {"no marker", [](Sandbox& b) { fs::remove(b.root() / "ownership.json"); }, "marker_unavailable"},
      {"marker is a link", [](Sandbox& b) {
         fs::rename(b.root() / "ownership.json", b.home / "real.json");
         fs::create_symlink(b.home / "real.json", b.root() / "ownership.json");
       }, "marker_unavailable"},
      {"marker of 16385 bytes", [](Sandbox& b) {
         std::string text = b.marker().dump();
         text.insert(text.size() - 1, std::string(16385 - text.size(), ' '));
         b.writeMarker(text);
       }, "marker_invalid"},
      {"marker not json", [](Sandbox& b) { b.writeMarker("{\"root\":"); }, "marker_decode_failed"},
      {"marker field of wrong type", [](Sandbox& b) { json m = b.marker(); m["empty"] = "true"; b.writeMarker(m.dump()); }, "marker_decode_failed"},
      {"not empty", [](Sandbox& b) { json m = b.marker(); m["empty"] = false; b.writeMarker(m.dump()); }, "marker_scope_mismatch"},
      {"created in the future", [](Sandbox& b) { json m = b.marker(); m["createdUtc"] = "2024-01-01T00:00:01Z"; b.writeMarker(m.dump()); }, "marker_scope_mismatch"},
      {"other run id", [](Sandbox& b) { json m = b.marker(); m["runId"] = "other"; b.writeMarker(m.dump()); }, "marker_scope_mismatch"},
      {"other root", [](Sandbox& b) { json m = b.marker(); m["root"] = b.home.string(); b.writeMarker(m.dump()); }, "marker_scope_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.build();
    c.spoil(box);
    auto s = box.start();
    auto status = s->GetStatus();
    ASSERT_TRUE(status.Admission);
    EXPECT_EQ(status.Admission->Reason, c.reason);
    EXPECT_EQ(status.Available, c.reason == "admitted");
    EXPECT_EQ(box.admitted != nullptr, c.reason == "admitted");
  }
}

TEST(FillerQualificationAdmission, OperationsAreGuarded) {
  {
    // Not a staging build: inert, no admission shown, every operation refused.
    Sandbox box;
    box.build();
    auto s = box.start(false);
    EXPECT_FALSE(s->GetStatus().Admission);
    EXPECT_FALSE(s->admissionSnapshot());
    EXPECT_EQ(box.diagnostics, nullptr);
    EXPECT_EQ(s->Arm("cancel").second.Message(), "filler qualification unavailable during owner transition");
  }
  Sandbox box;
  box.build();
  auto s = box.start();
  // No running pipeline: arming needs one, releasing and disarming reach the harness.
  EXPECT_EQ(s->Arm("cancel").second.Message(), "filler qualification requires an admitted running listener");
  EXPECT_TRUE(s->Release().second);  // the harness's own refusal: nothing armed
  EXPECT_FALSE(s->Disarm().second);
  s->beginOwnerTransition();
  EXPECT_EQ(s->Disarm().second.Message(), "filler qualification unavailable during owner transition");
  s->finishOwnerTransitionLocked();
  EXPECT_FALSE(s->Disarm().second);
  s->revokeOwner();
  EXPECT_EQ(s->Disarm().second.Message(), "filler qualification unavailable during owner transition");
  EXPECT_EQ(s->admissionSnapshot()->at("result"), "admitted");
}

// An account service as the admission sees it: its authority generation, read in each hold of
// its read lock (the hold numbered changeOnHold sees a new account), and its listeners.
struct FakeAccount {
  uint64_t generation = 7;
  int holds = 0, changeOnHold = 0;
  std::vector<std::function<void()>> listeners;
  fillerQualificationAccount hooks() {
    return {.withHeld = [this](const std::function<void(uint64_t)>& fn) {
              if (++holds == changeOnHold) ++generation;
              fn(generation);
            },
            .watch = [this](std::function<void()> changed) -> std::function<void()> {
              listeners.push_back(std::move(changed));
              return [this] { listeners.clear(); };
            }};
  }
};

TEST(FillerQualificationAdmission, FollowsTheAccountsAuthorityGeneration) {
  Sandbox box;
  box.build();
  FakeAccount account;
  auto s = box.start(true, account.hooks());
  ASSERT_EQ(account.listeners.size(), 1u);
  EXPECT_FALSE(s->Disarm().second);

  // A new account between an operation's entry and its action: the operation fails.
  account.changeOnHold = account.holds + 2;
  EXPECT_EQ(s->Disarm().second.Message(), "filler qualification owner changed");
  EXPECT_FALSE(s->Disarm().second);  // the next one starts under the new owner

  // A change the listener reports is taken in at once; no operation was under way.
  ++account.generation;
  account.listeners[0]();
  EXPECT_FALSE(s->Disarm().second);

  // Shutdown stops following the account.
  s->revokeOwner();
  EXPECT_TRUE(account.listeners.empty());
  EXPECT_EQ(s->Disarm().second.Message(), "filler qualification unavailable during owner transition");
}

}  // namespace
}  // namespace ombrel::app
