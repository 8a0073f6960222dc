// The binding desktop service: import milestones, AI parsing and atomic commits against the
// fake gateway, binding-set changes through the coordinator, and the file dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/bindings/binding_desktop_fakes.h"
#include "base/time/fake_clock.h"
#include "base/http/http_client.h"
#include "bindings/binding_service_impl.h"
#include "bindings/aiparse/llm_parser.h"
#include "engine/gateway/fake_gateway.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using gateway::testing::FakeGateway;
using testing::FakeBindingProfiles;
using testing::FakeCoordinator;
using testing::RecordingStatistics;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr const char* kStarted = "binding_import_started";
constexpr const char* kFailed = "binding_import_failed";
constexpr const char* kCompleted = "binding_import_completed";
const MilestoneProperties kFailure{{"result", "failure"}};

class BindingDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(config);
    gw.Script("/ai-parse-bindings", {{.body = R"({"bindings":{"gear":{"key":"g"}}})"}});
    service = std::make_unique<BindingDesktopService>(BindingDesktopServiceOptions{
        .configDir = config, .profiles = store, .accessToken = [this] { return token; },
        .gatewayURL = gw.url(), .http = http, .rateLimiter = limiter});
    service->SetAnonymousStatistics(statistics);
    service->SetGameCatalogue(catalogue);
  }
  // The service holds the HTTP client: its kept-alive connections must end before the gateway.
  void TearDown() override { service.reset(); }

  std::string Source(const std::string& name = "controls.cfg") {
    ombrel::testing::WriteFile(dir / name, "gear = g\n");
    return (dir / name).string();
  }
  fs::path SnapshotFile(const std::string& path, const std::string& game) {
    auto* impl = dynamic_cast<bindings::bindingService*>(service->Inner().get());
    return impl->snapshotStore().snapshotPath(path, game);
  }

  ombrel::testing::TempDir dir;
  fs::path config = dir / "config";
  std::string token = "tok";
  FakeGateway gw;
  base::FakeClock clock;
  std::shared_ptr<bindings::llmRateLimiter> limiter = std::make_shared<bindings::llmRateLimiter>(clock);
  std::shared_ptr<base::HttpDoer> http = std::make_shared<base::HttpClient>();
  std::shared_ptr<FakeBindingProfiles> store = std::make_shared<FakeBindingProfiles>();
  std::shared_ptr<RecordingStatistics> statistics = std::make_shared<RecordingStatistics>();
  std::shared_ptr<testing::FakeCatalogue> catalogue = std::make_shared<testing::FakeCatalogue>();
  std::unique_ptr<BindingDesktopService> service;
};

TEST_F(BindingDesktopTest, ParseFileMilestones) {
  const std::string path = (dir / "keys.XML").string();
  ombrel::testing::WriteFile(path, "<x/>");
  bindings::ParseResult r = service->ParseFile(path, "unknown", "");
  EXPECT_EQ(r.Error, "unsupported format \u2014 use AI parsing or try a different file");
  EXPECT_THAT(statistics->seen, ElementsAre(Pair(kStarted, MilestoneProperties{}), Pair(kFailed, kFailure)));
}

// What no reader could take is refused with the reason, not sent on to AI parsing, and
// without reading it (the FIFO has no writer, /dev/zero never ends).
TEST_F(BindingDesktopTest, ParseFileSaysWhyAFileCannotBeRead) {
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path sparse = dir / "sparse";
  ombrel::testing::WriteFile(sparse, "");
  fs::resize_file(sparse, 3ull << 30);
  const struct {
    std::string path, error;
  } cases[] = {
      {fifo.string(), "cannot import this file: not a regular file"},
      {"/dev/zero", "cannot import this file: not a regular file"},
      {sparse.string(), "cannot import this file: file too large (3221225472 bytes > 33554432 max)"},
      {"/proc/self/mem", "cannot import this file: file is on a pseudo file system"},
      // A file gone since it was picked: that, not a hint to try AI parsing on it.
      {(dir / "gone.xml").string(),
       "cannot import this file: open " + (dir / "gone.xml").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    bindings::ParseResult r = service->ParseFile(c.path, "unknown", "");
    EXPECT_EQ(r.Error, c.error) << c.path;
    EXPECT_EQ(r.ParserType, "built-in") << c.path;
  }
}

TEST_F(BindingDesktopTest, AIParseAndCommitMilestonesInOrder) {
  const std::string path = Source();
  catalogue->controlled = {"elite"};
  base::Result<bindings::ParseResult> preview = service->ParseFileLLM(path, " elite ");
  ASSERT_TRUE(preview && preview->Error.empty());
  // The rate limit is shown in the result and is no failed import.
  EXPECT_EQ(service->ParseFileLLM(path, "elite")->Error, "rate limited: wait 60s between LLM parse requests");
  EXPECT_TRUE(service->CommitLLMParse(path, "elite", "", "wrong"));
  EXPECT_FALSE(service->CommitLLMParse(path, " elite ", "", preview->PreviewID));
  token.clear();
  EXPECT_EQ(service->ParseFileLLM(path, "other").error().Message(), "LLM parsing requires a signed-in user");
  EXPECT_THAT(statistics->seen,
              ElementsAre(Pair(kStarted, MilestoneProperties{}), Pair(kStarted, MilestoneProperties{}),
                          Pair(kFailed, kFailure),
                          Pair(kCompleted, MilestoneProperties{{"result", "success"}, {"pack_id", "elite"}}),
                          Pair(kStarted, MilestoneProperties{}), Pair(kFailed, kFailure)));
  service->RecordBindingImportCompleted("local-game");
  EXPECT_THAT(statistics->seen.back(), Pair(kCompleted, MilestoneProperties{{"result", "success"}}));
}

TEST_F(BindingDesktopTest, TheSessionFileIsNeverSent) {
  ombrel::testing::WriteFile(config / "session.json", R"({"sessionToken":"secret"})");
  base::Result<bindings::ParseResult> r = service->ParseFileLLM((config / "session.json").string(), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Error, "file is inside the configuration folder");
  fs::create_directories(config / "cache");
  ombrel::testing::WriteFile(config / "cache" / ".owner-key", "key");
  EXPECT_EQ(service->ParseFileLLM((config / "cache/.owner-key").string(), "")->Error,
            "file is inside the configuration folder");
  EXPECT_TRUE(gw.Exchanges().empty());
}

TEST_F(BindingDesktopTest, SignOutDropsPreviews) {
  const std::string path = Source();
  const std::string id = service->ParseFileLLM(path, "elite")->PreviewID;
  const AuthState in{.Status = "authenticated", .UserID = "u1", .Email = "", .Name = ""};
  service->HandleAuthStateChange(in, in);  // no change: the preview stays
  service->HandleAuthStateChange(in, {.Status = "unauthenticated", .UserID = "", .Email = "", .Name = ""});
  EXPECT_EQ(service->CommitLLMParse(path, "elite", "", id).Message(),
            "no pending LLM parse preview for " + path);
}

TEST_F(BindingDesktopTest, AtomicCommitRefusedByTheCoordinatorLeavesNoSnapshot) {
  const std::string path = Source();
  store->Put({.ID = "p", .GameID = "elite"});
  auto coordinator = std::make_shared<FakeCoordinator>(store);
  coordinator->refuse = base::Error::New("profile is being applied");
  service->SetProfileMutationCoordinator(coordinator);
  const std::string id = service->ParseFileLLM(path, "elite")->PreviewID;
  BindingProfile edited{.ID = "p", .GameID = "elite",
                        .BindingFiles = {{.ID = "f", .FilePath = path, .ParserType = "llm", .Enabled = true}}};

  base::Error err = service->CommitLLMParseAndUpdateProfile(path, "elite", id, edited);
  EXPECT_EQ(err.Message(), "update profile before confirming LLM parse: profile is being applied");
  EXPECT_FALSE(fs::exists(SnapshotFile(path, "elite")));
  EXPECT_THAT(statistics->seen.back(), Pair(kFailed, kFailure));
  ASSERT_EQ(coordinator->updates.size(), 1u);
  EXPECT_EQ(coordinator->updates[0].second, std::vector<std::string>{"bindingFiles"});

  // Accepted: the snapshot is written, the profile lists the file and reads it from there.
  coordinator->refuse = {};
  ASSERT_FALSE(service->CommitLLMParseAndUpdateProfile(path, "elite", id, edited));
  EXPECT_TRUE(fs::exists(SnapshotFile(path, "elite")));
  EXPECT_EQ(store->Get("p")->BindingFiles.size(), 1u);
  EXPECT_EQ(service->Inner()->GetActiveBindings("p")->at("gear").Key, "G");
  EXPECT_EQ(statistics->seen.back().first, kCompleted);
}

TEST_F(BindingDesktopTest, AtomicCommitNeedsTheStoreAndTheAtomicOperation) {
  BindingDesktopService no_store(BindingDesktopServiceOptions{.configDir = config});
  EXPECT_EQ(no_store.CommitLLMParseAndUpdateProfile("f", "g", "id", {}).Message(), "profile service not available");
  EXPECT_EQ(no_store.SetActiveBindingSet("p", "s").Message(), "profile service not available");
  EXPECT_TRUE(no_store.GetBindingSets("p").empty());
}

TEST_F(BindingDesktopTest, BindingSetChangesGoThroughTheCoordinatorOnceRequired) {
  store->Put({.ID = "p"});
  // Before start-up completes, without a coordinator, the store is changed directly.
  base::Result<BindingSet> created = service->CreateBindingSet("p", {.ID = "ignored", .Name = "Combat"});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->ID, "set-1");
  EXPECT_EQ(service->GetBindingSets("p").size(), 1u);

  service->requireProfileMutationCoordinator();
  EXPECT_EQ(service->SetActiveBindingSet("p", "set-1").Message(), "profile mutation coordinator unavailable");
  EXPECT_EQ(service->CreateBindingSet("p", {}).error().Message(), "profile mutation coordinator unavailable");
  const std::string id = service->ParseFileLLM(Source(), "")->PreviewID;
  EXPECT_EQ(service->CommitLLMParseAndUpdateProfile(Source(), "", id, {.ID = "p"}).Message(),
            "update profile before confirming LLM parse: profile mutation coordinator unavailable");

  auto coordinator = std::make_shared<FakeCoordinator>(store);
  service->SetProfileMutationCoordinator(coordinator);
  EXPECT_FALSE(service->SetActiveBindingSet("p", "set-1"));
  EXPECT_FALSE(service->UpdateBindingSet("p", {.ID = "set-1", .Name = "Flight", .Categories = {"flight"}}));
  EXPECT_EQ(service->GetAvailableCategories("p"), std::vector<std::string>{"flight"});
  EXPECT_FALSE(service->DeleteBindingSet("p", "set-1"));
  EXPECT_EQ(coordinator->mutations, (std::vector<std::string>{"p", "p", "p"}));
  EXPECT_EQ(store->Get("p")->ActiveBindingSetID, "set-1");
  EXPECT_TRUE(store->Get("p")->BindingSets.empty());

  coordinator->refuse = base::Error::New("restore profile: x");
  EXPECT_EQ(service->CreateBindingSet("p", {}).error().Message(), "restore profile: x");
  EXPECT_EQ(service->DeleteBindingSet("q", "s").Message(), "restore profile: x");
}

TEST_F(BindingDesktopTest, BrowseOpensTheBindingFileDialog) {
  EXPECT_FALSE(service->BrowseBindingFile());  // no window yet
  auto dialogs = std::make_shared<testing::ScriptedDialogs>();
  service->SetContext(dialogs);
  EXPECT_EQ(*service->BrowseBindingFile(), "");  // cancelled
  dialogs->answer = std::string("/games/keys.xml");
  EXPECT_EQ(*service->BrowseBindingFile(), "/games/keys.xml");
  dialogs->answer = base::Fail(base::Error::New("dialog failed"));
  EXPECT_EQ(service->BrowseBindingFile().error().Message(), "dialog failed");
  const OpenFileDialogOptions& o = dialogs->seen.at(0);
  EXPECT_EQ(o.Title, "Select Binding File");
  EXPECT_EQ(o.DefaultDirectory, "");
  EXPECT_EQ(o.DefaultFilename, "");
  ASSERT_EQ(o.Filters.size(), 1u);
  EXPECT_EQ(o.Filters[0].DisplayName, "Binding Files");
  EXPECT_EQ(o.Filters[0].Pattern, "*.yaml;*.yml;*.xml;*.binds;*.ini;*.json;*.txt");
}

TEST_F(BindingDesktopTest, TheViewsReadTheStoresProfiles) {
  const std::string file = (dir / "keys.yaml").string();
  ombrel::testing::WriteFile(file, "schema_version: 1\nactions:\n- id: gear\n  default_key: {key: G}\n");
  store->Put({.ID = "p", .BindingFiles = {{.FilePath = file, .Format = "yaml", .Enabled = true}}});
  ASSERT_EQ(service->GetScopedEffectiveActions("p").size(), 1u);
  EXPECT_EQ(service->GetBindingActionOrigins("p").at(0).ActionID, "gear");
  EXPECT_EQ(service->GetBindingFileActions("p", file).size(), 1u);
  EXPECT_TRUE(service->GetGameDefaultActions("elite").empty());
}

}  // namespace
}  // namespace ombrel::app
