// The AI-assisted parser against the loopback fake gateway: the request it sends, the answers
// it reads, the size limits, the shared rate limit and the files it refuses to send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/time/fake_clock.h"
#include "base/http/http_client.h"
#include "bindings/aiparse/llm_parser.h"
#include "bindings/aiparse/llm_reply.h"
#include "engine/gateway/fake_gateway.h"
#include "testing/test_support.h"

namespace ombrel::bindings {
namespace {

namespace fs = std::filesystem;
using gateway::testing::FakeGateway;
using gateway::testing::FakeReply;
using ::testing::HasSubstr;

constexpr const char* kPath = "/ai-parse-bindings";

class LLMParserTest : public ::testing::Test {
 protected:
  std::unique_ptr<llmParser> Parser(std::string game = "elite", std::string version = "1.2.3") {
    return NewLLMParser({.gameID = std::move(game), .accessToken = "tok", .baseURL = gw.url(),
                         .appVersion = std::move(version), .protectedDirs = {(dir / "keys").string(), (dir / "config").string()},
                         .rateLimiter = limiter, .http = http});
  }
  std::string File(const std::string& name, const std::string& content) {
    fs::create_directories((dir / name).parent_path());
    ombrel::testing::WriteFile(dir / name, content);
    return (dir / name).string();
  }
  nlohmann::json Sent(size_t i = 0) { return nlohmann::json::parse(gw.Exchanges().at(i).body); }

  ombrel::testing::TempDir dir;
  FakeGateway gw;
  base::FakeClock clock;
  std::shared_ptr<llmRateLimiter> limiter = std::make_shared<llmRateLimiter>(clock);
  // Its own client, so no kept-alive connection holds the fake gateway open at its end.
  std::shared_ptr<base::HttpDoer> http = std::make_shared<base::HttpClient>();
};

TEST_F(LLMParserTest, SendsTheFileAndReadsTheBindings) {
  gw.Script(kPath, {{.body = R"({"bindings":{"gear":{"key":"g","modifiers":["LShift"]},)"
                             R"("fire":{"key":"SPACE","type":"mouse","category":"combat","successiveCalls":"Avoid"},)"
                             R"("boost":{"key":"B","successiveCalls":"often"}},"model":"x"})"}});
  const std::string path = File("controls.cfg", "gear=g\n");
  base::Result<BindingMap> map = Parser()->Parse(path);
  ASSERT_TRUE(map) << map.error().Message();
  ASSERT_EQ(map->size(), 3u);
  EXPECT_EQ(map->at("gear").Type, "keyboard");
  EXPECT_EQ(map->at("gear").Key, "g");  // taken as sent: the preview normalises
  EXPECT_EQ(map->at("gear").Modifiers, std::vector<std::string>{"LShift"});
  EXPECT_EQ(map->at("gear").Category, "uncategorized");
  EXPECT_EQ(map->at("gear").SuccessiveCalls, "conditional");
  EXPECT_EQ(map->at("fire").Type, "mouse");
  EXPECT_EQ(map->at("fire").Category, "combat");
  EXPECT_EQ(map->at("fire").SuccessiveCalls, "avoid");
  EXPECT_EQ(map->at("boost").SuccessiveCalls, "conditional");

  ASSERT_EQ(gw.Exchanges().size(), 1u);
  const auto ex = gw.Exchanges()[0];
  EXPECT_EQ(ex.method, "POST");
  EXPECT_EQ(ex.headers.at("content-type"), "application/json");
  EXPECT_EQ(ex.headers.at("user-agent"), "OmbrelClient/1.0");
  EXPECT_EQ(ex.headers.at("authorization"), "Bearer tok");
  EXPECT_EQ(ex.headers.at("x-app-version"), "1.2.3");
  EXPECT_EQ(Sent(), (nlohmann::json{{"file_content", "gear=g\n"}, {"file_name", "controls.cfg"},
                                    {"game_id", "elite"}}));
}

TEST_F(LLMParserTest, EmptyGameAndVersionAreLeftOut) {
  gw.Script(kPath, {{.body = R"({"bindings":{}})"}});
  base::Result<BindingMap> map = Parser("", " ")->Parse(File("a.cfg", "x"));
  ASSERT_TRUE(map) << map.error().Message();
  EXPECT_TRUE(map->empty());
  EXPECT_FALSE(Sent().contains("game_id"));
  EXPECT_FALSE(gw.Exchanges()[0].headers.contains("x-app-version"));
}

TEST(LLMParseRequest, NamesTheLastElementAndReplacesBrokenBytes) {
  base::Result<std::string> body = encodeLLMParseRequest("a\xff\xfe" "b", "controls.cfg", "");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"file_content":"a\ufffd\ufffdb","file_name":"controls.cfg"})");
}

TEST_F(LLMParserTest, WindowsPathsSendTheirLastElement) {
  gw.Script(kPath, {{.body = R"({"bindings":{}})"}});
  // A file whose name holds backslashes stands for a Windows path here.
  const std::string path = File(R"(C:\Games\Foo\controls.cfg)", "x");
  ASSERT_TRUE(Parser()->Parse(path));
  EXPECT_EQ(Sent()["file_name"], "controls.cfg");
}

TEST_F(LLMParserTest, SizeLimits) {
  gw.Script(kPath, {{.body = R"({"bindings":{}})"}});
  const std::string whole(kLLMParseContentLimit, 'a');
  ASSERT_TRUE(Parser()->Parse(File("whole.cfg", whole)));
  EXPECT_EQ(Sent(0)["file_content"], whole);

  ASSERT_TRUE(Parser()->Parse(File("cut.cfg", std::string(kLLMParseFileLimit, 'b'))));
  EXPECT_EQ(Sent(1)["file_content"], std::string(kLLMParseContentLimit, 'b'));

  base::Result<BindingMap> big = Parser()->Parse(File("big.cfg", std::string(kLLMParseFileLimit + 1, 'c')));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "file too large for LLM parsing (max 64KB)");
  EXPECT_EQ(gw.Exchanges().size(), 2u);
}

TEST_F(LLMParserTest, RateLimitPerPathAfterASuccess) {
  gw.Script(kPath, {{.body = R"({"bindings":{}})"}});
  const std::string a = File("a.cfg", "x"), b = File("b.cfg", "y");
  ASSERT_TRUE(Parser()->Parse(a));
  base::Result<BindingMap> again = Parser()->Parse(a);  // a new parser, as for the next request
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "rate limited: wait 60s between LLM parse requests");
  EXPECT_EQ(gw.Exchanges().size(), 1u);
  EXPECT_TRUE(Parser()->Parse(b));  // another path goes ahead
  clock.Advance(std::chrono::seconds(59));
  EXPECT_FALSE(Parser()->Parse(a));
  clock.Advance(std::chrono::seconds(2));
  EXPECT_TRUE(Parser()->Parse(a));
  EXPECT_EQ(gw.Exchanges().size(), 3u);
}

TEST_F(LLMParserTest, FailuresLeaveNoRateLimitAndAreNotRetried) {
  struct Case {
    FakeReply reply;
    std::string message;
  };
  const std::string long_body = R"({"error":"parse_failed","reason":"no_valid_bindings","pad":")" +
                                std::string(4096, 'x') + "\"}";
  const std::vector<Case> cases = {
      {{.status = 422, .body = R"({"error":"parse_failed","reason":"no_valid_bindings"})"},
       "llm gateway error: status 422 (no_valid_bindings): AI parsing found no valid bindings in this file."},
      {{.status = 422, .body = R"({"error":"parse_failed","reason":"unrepairable_model_json"})"},
       "llm gateway error: status 422 (unrepairable_model_json): AI parsing returned an unreadable result."},
      {{.status = 422, .body = R"({"error":"parse_failed","reason":"other"})"}, "llm gateway error: status 422"},
      {{.status = 422, .body = R"({"error":"nope","reason":"no_valid_bindings"})"}, "llm gateway error: status 422"},
      {{.status = 422, .body = "not json"}, "llm gateway error: status 422"},
      {{.status = 422, .body = long_body}, "llm gateway error: status 422"},
      {{.status = 500}, "llm gateway error: status 500"},
      {{.status = 401}, "llm gateway error: status 401"},
      {{.body = R"({"bindings":[1]})"}, "decode response: bindings: expected an object"},
      {{.body = R"({"bindings":{"a":{"key":7}}})"}, "decode response: binding a: key: expected a string"},
  };
  const std::string path = File("a.cfg", "x");
  size_t sent = 0;
  for (const Case& c : cases) {
    gw.Script(kPath, {c.reply});
    base::Result<BindingMap> r = Parser()->Parse(path);  // at once: no rate limit after a failure
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().Message(), c.message);
    EXPECT_EQ(gw.Exchanges().size(), ++sent) << c.message;
  }
}

TEST_F(LLMParserTest, TransportFailuresAndRefusedURLs) {
  const std::string path = File("a.cfg", "x");
  llmParser down({.accessToken = "t", .baseURL = "http://127.0.0.1:1", .rateLimiter = limiter, .http = http});
  base::Result<BindingMap> r = down.Parse(path);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), ::testing::StartsWith("llm request: "));

  llmParser plain({.accessToken = "t", .baseURL = "http://gateway.example", .rateLimiter = limiter, .http = http});
  r = plain.Parse(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "build request: refusing to send an access token over plain HTTP to a non-loopback host");
  llmParser bad({.accessToken = "t", .baseURL = "not a url", .rateLimiter = limiter, .http = http});
  EXPECT_THAT(bad.Parse(path).error().Message(), ::testing::StartsWith("build request: "));
}

TEST_F(LLMParserTest, AReplyOverTheCapIsARequestFailure) {
  gw.Script(kPath, {{.body = R"({"bindings":{},"pad":")" + std::string(kLLMParseReplyLimit, 'x') + "\"}"}});
  base::Result<BindingMap> r = Parser()->Parse(File("a.cfg", "x"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), ::testing::StartsWith("llm request: "));
}

TEST_F(LLMParserTest, RefusesSecretsAndNonRegularFilesBeforeReading) {
  gw.Script(kPath, {{.body = R"({"bindings":{}})"}});
  const std::string session = File("config/session.json", R"({"token":"secret"})");
  fs::create_symlink(session, dir / "innocent.cfg");
  fs::create_directories(dir / "config/cache");
  ASSERT_EQ(::mkfifo((dir / "pipe.cfg").c_str(), 0600), 0);
  // Another name of the session file, and a file of size 0 that holds the whole environment.
  ASSERT_EQ(::link(session.c_str(), (dir / "hard.cfg").c_str()), 0);
  struct Case {
    std::string path, message;
  };
  const std::vector<Case> cases = {
      {session, "file is inside the configuration folder"},
      {(dir / "innocent.cfg").string(), "file is inside the configuration folder"},
      {(dir / "config/cache/../session.json").string(), "file is inside the configuration folder"},
      {(dir / "config/cache").string(), "stat file: not a regular file"},
      {File("keys/user.key", "k"), "file is inside the configuration folder"},
      {(dir / "pipe.cfg").string(), "stat file: not a regular file"},
      {"/dev/zero", "stat file: not a regular file"},
      {(dir / "hard.cfg").string(), "file is inside the configuration folder"},
      {"/proc/self/environ", "stat file: file is on a pseudo file system"},
      {(dir / "missing.cfg").string(), "stat file: No such file or directory"},
  };
  for (const Case& c : cases) {
    base::Result<BindingMap> r = Parser()->Parse(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Message(), c.message) << c.path;
  }
  EXPECT_TRUE(gw.Exchanges().empty());
  // A file beside the folder whose name merely begins like it is sent.
  EXPECT_TRUE(Parser()->Parse(File("config-old.cfg", "x")));
}

TEST(LLMReply, FailureReasons) {
  EXPECT_EQ(readLLMParseFailureReason(R"({"error":"parse_failed","reason":"r"})"), "r");
  EXPECT_EQ(readLLMParseFailureReason(R"({"error":"parse_failed","reason":5})"), "");
  EXPECT_EQ(readLLMParseFailureReason(R"(["parse_failed"])"), "");
  const std::string at_cap = R"({"error":"parse_failed","reason":"r","p":")" +
                             std::string(4096 - 44, 'x') + "\"}";
  ASSERT_EQ(at_cap.size(), 4096u);
  EXPECT_EQ(readLLMParseFailureReason(at_cap), "r");
  EXPECT_EQ(readLLMParseFailureReason(at_cap + " "), "");
}

}  // namespace
}  // namespace ombrel::bindings
