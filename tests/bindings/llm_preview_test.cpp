// AI parsing through the binding service: previews, commits to snapshots with rollback, the
// pending marks that bypass the cache, and the limits on previews.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/time/fake_clock.h"
#include "base/http/http_client.h"
#include "bindings/binding_service_fixture.h"
#include "engine/gateway/fake_gateway.h"

namespace ombrel::bindings {
namespace {

namespace fs = std::filesystem;
using gateway::testing::FakeGateway;
using ::testing::MatchesRegex;

constexpr const char* kReply =
    R"({"bindings":{"gear":{"key":"g","category":"flight"},"fire":{"key":" f1 "},"  ":{"key":"X"}}})";

class FailingRandom final : public base::RandomSource {
 public:
  base::Result<std::string> Bytes(size_t) override { return base::Failf("no entropy"); }
};

class LLMPreviewTest : public testing::BindingServiceTest {
 protected:
  void SetUp() override {
    BindingServiceTest::SetUp();
    gw.Script("/ai-parse-bindings", {{.body = kReply}});
    service = Service();
    fs::create_directories(config);
  }
  // The service holds the HTTP client: its kept-alive connections must end before the gateway.
  void TearDown() override { service.reset(); }
  std::shared_ptr<bindingService> Service(base::RandomSource* random = nullptr) {
    return std::make_shared<bindingService>(BindingServiceOptions{
        .configDir = config.string(), .defaults = defaults, .profiles = profiles,
        .tokenProvider = [this] { return token; }, .baseURL = gw.url(), .appVersion = "1.0",
        .random = random, .http = http, .rateLimiter = limiter});
  }
  std::string Source(const std::string& name = "controls.cfg") {
    ombrel::testing::WriteFile(dir / name, "gear = g\n");
    return (dir / name).string();
  }
  std::string SnapshotBytes(const std::string& path, const std::string& game) {
    const fs::path p = service->snapshotStore().snapshotPath(path, game);
    return fs::exists(p) ? ombrel::testing::ReadFile(p) : "<none>";
  }

  fs::path config = dir / "config";
  std::string token = "tok";
  FakeGateway gw;
  base::FakeClock clock;
  std::shared_ptr<llmRateLimiter> limiter = std::make_shared<llmRateLimiter>(clock);
  std::shared_ptr<base::HttpDoer> http = std::make_shared<base::HttpClient>();
};

TEST_F(LLMPreviewTest, ParseKeepsANormalisedPreview) {
  base::Result<ParseResult> r = service->ParseFileLLM(Source(), " elite ");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Error, "");
  EXPECT_THAT(r->PreviewID, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(r->Format, "unknown");
  EXPECT_EQ(r->ParserType, "llm");
  EXPECT_EQ(r->ActionCount, 2);  // the blank action ID is dropped
  EXPECT_EQ(*r->Categories, (CategoryCounts{{"flight", 1}, {"uncategorized", 1}}));
  EXPECT_EQ(r->Bindings.at("fire").Key, "F1");
  EXPECT_EQ(SnapshotBytes(Source(), "elite"), "<none>");  // nothing written before a commit
  EXPECT_EQ(gw.Exchanges().at(0).headers.at("authorization"), "Bearer tok");
}

TEST_F(LLMPreviewTest, RefusalsBeforeAnyRequest) {
  token = "  ";
  base::Result<ParseResult> r = service->ParseFileLLM(Source(), "elite");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "LLM parsing requires a signed-in user");
  bindingService no_auth(BindingServiceOptions{.configDir = config.string(), .baseURL = gw.url()});
  EXPECT_EQ(no_auth.ParseFileLLM(Source(), "elite").error().Message(), "LLM parsing requires auth context");

  token = "tok";
  ombrel::testing::WriteFile(config / "session.json", R"({"sessionToken":"secret"})");
  r = service->ParseFileLLM((config / "session.json").string(), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Error, "file is inside the configuration folder");
  EXPECT_EQ(r->ParserType, "llm");
  EXPECT_FALSE(r->Categories);
  EXPECT_TRUE(gw.Exchanges().empty());
}

TEST_F(LLMPreviewTest, RateLimitWithinSixtySeconds) {
  const std::string a = Source("a.cfg"), b = Source("b.cfg");
  ASSERT_EQ(service->ParseFileLLM(a, "elite")->Error, "");
  base::Result<ParseResult> again = service->ParseFileLLM(a, "elite");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Error, "rate limited: wait 60s between LLM parse requests");
  EXPECT_EQ(again->PreviewID, "");
  EXPECT_EQ(service->ParseFileLLM(b, "elite")->Error, "");
  clock.Advance(std::chrono::seconds(61));
  EXPECT_EQ(service->ParseFileLLM(a, "elite")->Error, "");
  EXPECT_EQ(gw.Exchanges().size(), 3u);
}

TEST_F(LLMPreviewTest, ARandomSourceFailureFailsTheParse) {
  FailingRandom broken;
  base::Result<ParseResult> r = Service(&broken)->ParseFileLLM(Source(), "elite");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "create LLM parse preview id: no entropy");
}

TEST_F(LLMPreviewTest, CommitNeedsTheMatchingPreview) {
  const std::string path = Source();
  const std::string id = service->ParseFileLLM(path, "elite")->PreviewID;
  const std::string missing = "no pending LLM parse preview for " + path;
  EXPECT_EQ(service->CommitLLMParse(path, "other", "", id).Message(), missing);
  EXPECT_EQ(service->CommitLLMParse(path + ".x", "elite", "", id).Message(), "no pending LLM parse preview for " + path + ".x");
  EXPECT_EQ(service->CommitLLMParse(path, "elite", "", "  ").Message(), missing);
  EXPECT_EQ(service->CommitLLMParse(path, "elite", "", "0123").Message(), missing);
  // Still there after the mismatches; gone after its commit.
  ASSERT_FALSE(service->CommitLLMParse(path, " elite", "", " " + id + " "));
  EXPECT_EQ(service->CommitLLMParse(path, "elite", "", id).Message(), missing);
  base::Result<SnapshotLoad> stored = service->snapshotStore().Load(path, "elite");
  ASSERT_TRUE(stored && stored->found);
  EXPECT_EQ(stored->bindings.size(), 2u);
  EXPECT_EQ(stored->bindings.at("gear").Key, "G");
}

TEST_F(LLMPreviewTest, AFailedProfileUpdateRestoresTheSnapshotByteForByte) {
  const std::string path = Source();
  // No snapshot before: none after.
  std::string id = service->ParseFileLLM(path, "elite")->PreviewID;
  base::Error refused = base::Error::New("profile is locked");
  base::Error err = service->CommitLLMParseWithProfileUpdate(path, "elite", "p", id, [&] { return refused; });
  EXPECT_EQ(err.Message(), "update profile before confirming LLM parse: profile is locked");
  EXPECT_TRUE(base::Is(err, refused));
  EXPECT_EQ(SnapshotBytes(path, "elite"), "<none>");

  // The preview stayed: a working update commits it.
  int updates = 0;
  ASSERT_FALSE(service->CommitLLMParseWithProfileUpdate(path, "elite", "p", id, [&] { ++updates; return base::Error(); }));
  EXPECT_EQ(updates, 1);
  const std::string committed = SnapshotBytes(path, "elite");
  ASSERT_NE(committed, "<none>");

  // An earlier snapshot comes back exactly.
  clock.Advance(std::chrono::seconds(61));
  gw.Script("/ai-parse-bindings", {{.body = R"({"bindings":{"other":{"key":"O"}}})"}});
  id = service->ParseFileLLM(path, "elite")->PreviewID;
  err = service->CommitLLMParseWithProfileUpdate(path, "elite", "p", id, [&] { return refused; });
  EXPECT_TRUE(base::Is(err, refused));
  EXPECT_EQ(SnapshotBytes(path, "elite"), committed);
}

TEST_F(LLMPreviewTest, ARollbackFailureIsReportedWithTheUpdatesError) {
  const std::string path = Source();
  const std::string id = service->ParseFileLLM(path, "elite")->PreviewID;
  const fs::path snapshot = service->snapshotStore().snapshotPath(path, "elite");
  base::Error refused = base::Error::New("refused");
  // The update turns the new snapshot into a folder that cannot be removed as a file.
  base::Error err = service->CommitLLMParseWithProfileUpdate(path, "elite", "", id, [&] {
    fs::remove(snapshot);
    fs::create_directories(snapshot / "inner");
    return refused;
  });
  EXPECT_THAT(err.Message(), MatchesRegex("update profile before confirming LLM parse: refused; "
                                          "rollback failed: remove snapshot: .*"));
  EXPECT_TRUE(base::Is(err, refused));
}

TEST_F(LLMPreviewTest, CommitInvalidatesProfilesAndMarksThePendingFile) {
  const std::string path = Source();
  const std::string other = WriteDefinition("other.yaml", "- id: boost\n  default_key: {key: B}\n");
  BindingFileData llm{.FilePath = path, .ParserType = "llm", .Enabled = true, .Order = 1};
  profiles->Put({.ID = "user", .GameID = "elite", .BindingFiles = {llm}});
  profiles->Put({.ID = "new", .GameID = "elite", .BindingFiles = {File(other)}});
  EXPECT_TRUE(service->GetActiveBindings("user")->empty());  // cached: no snapshot, no parser

  const std::string id = service->ParseFileLLM(path, "elite")->PreviewID;
  ASSERT_FALSE(service->CommitLLMParse(path, "elite", "new", id));
  EXPECT_EQ(service->GetActiveBindings("user")->size(), 2u);  // the cache of "user" was dropped

  // "new" does not list the file yet: every lookup rebuilds.
  EXPECT_EQ(service->GetActiveBindings("new")->at("boost").Key, "B");
  WriteDefinition("other.yaml", "- id: boost\n  default_key: {key: N}\n");
  EXPECT_EQ(service->GetActiveBindings("new")->at("boost").Key, "N");
  // Once it lists the file, caching resumes.
  profiles->Put({.ID = "new", .GameID = "elite", .BindingFiles = {File(other), llm}});
  EXPECT_EQ(service->GetActiveBindings("new")->size(), 3u);
  WriteDefinition("other.yaml", "- id: boost\n  default_key: {key: M}\n");
  EXPECT_EQ(service->GetActiveBindings("new")->at("boost").Key, "N");
}

TEST_F(LLMPreviewTest, PreviewsAreBoundedAndDroppedAtSignOut) {
  std::vector<std::pair<std::string, std::string>> made;  // path, preview ID
  for (size_t i = 0; i <= kMaxLLMPreviews; ++i) {
    const std::string path = Source("f" + std::to_string(i) + ".cfg");
    made.emplace_back(path, service->ParseFileLLM(path, "elite")->PreviewID);
  }
  // The oldest made way for the newest.
  EXPECT_TRUE(service->CommitLLMParse(made[0].first, "elite", "", made[0].second));
  EXPECT_FALSE(service->CommitLLMParse(made[1].first, "elite", "", made[1].second));
  service->DropLLMPreviews();
  EXPECT_EQ(service->CommitLLMParse(made[2].first, "elite", "", made[2].second).Message(),
            "no pending LLM parse preview for " + made[2].first);
}

TEST_F(LLMPreviewTest, ParsesAndCommitsFromSeveralThreads) {
  profiles->Put({.ID = "p", .GameID = "elite"});
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) paths.push_back(Source("t" + std::to_string(i) + ".cfg"));
  std::vector<base::Error> errors(paths.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < paths.size(); ++i) {
    threads.emplace_back([&, i] {
      base::Result<ParseResult> r = service->ParseFileLLM(paths[i], "elite");
      if (!r || !r->Error.empty()) {
        errors[i] = base::Error::New(r ? r->Error : r.error().Message());
        return;
      }
      errors[i] = service->CommitLLMParse(paths[i], "elite", "p", r->PreviewID);
      service->GetActiveBindings("p");
    });
  }
  for (std::thread& t : threads) t.join();
  for (const base::Error& e : errors) EXPECT_FALSE(e) << e.Message();
  for (const std::string& p : paths) EXPECT_NE(SnapshotBytes(p, "elite"), "<none>");
}

}  // namespace
}  // namespace ombrel::bindings
