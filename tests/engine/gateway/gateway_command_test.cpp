// ombrel-dev gateway, run as a child process against the fake gateway on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/gateway/fake_gateway.h"
#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::gateway {
namespace {

class GatewayCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ombrel::testing::WriteFile(
        profile_,
        R"({"id":"p1","name":"Flight","gameId":"g1","speechLocale":"en-US","bindings":{"gear":{"key":"G"}}})");
  }
  ombrel::testing::DevRun Resolve(const std::string& text) {
    return ombrel::testing::RunOmbrelDev({"gateway", "--url", gw_.url(), "resolve", "--text", text,
                                          "--profile", profile_.string(), "--token", "tok"});
  }

  testing::FakeGateway gw_;
  ombrel::testing::TempDir dir_;
  std::filesystem::path profile_ = dir_ / "profile.json";
};

TEST_F(GatewayCommandTest, PrintsTheDecodedAnswer) {
  gw_.Script("/resolve", {{200, R"({"type":"single_action","tts_text":"Gear down","extra":1})"}});
  auto run = Resolve("lower the gear");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1u);
  auto answer = nlohmann::json::parse(run.lines[0]);
  EXPECT_EQ(answer["type"], "single_action");
  EXPECT_EQ(answer["tts_text"], "Gear down");
  EXPECT_FALSE(answer.contains("extra"));

  auto ex = gw_.Exchanges();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].path, "/resolve");
  EXPECT_EQ(ex[0].headers["authorization"], "Bearer tok");
  EXPECT_TRUE(ex[0].headers.contains("x-ombrel-resolve-budget-ms"));
  auto sent = nlohmann::json::parse(ex[0].body);
  EXPECT_EQ(sent["transcript"], "lower the gear");
  EXPECT_EQ(sent["profile_id"], "p1");
  EXPECT_TRUE(sent["bindings"].contains("gear"));
}

TEST_F(GatewayCommandTest, PrintsTheGatewayError) {
  gw_.Script("/resolve", {testing::FakeGateway::OperationInProgress(4)});
  auto run = Resolve("lower the gear");
  EXPECT_NE(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  auto err = nlohmann::json::parse(run.lines[0]);
  EXPECT_EQ(err["status_code"], 409);
  EXPECT_EQ(err["code"], "operation_in_progress");
  EXPECT_EQ(err["message"], "still working");
  EXPECT_EQ(err["retry_after_seconds"], 4);
}

}  // namespace
}  // namespace ombrel::gateway
