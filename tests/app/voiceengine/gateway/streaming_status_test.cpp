// Streaming status: the answers while the engine is stopped, the clarification answer's
// limits, and the monitor's passes (feature fetches per account, its end when replaced).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/voice_fakes.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "base/http/http_message.h"
#include "engine/gateway/http_client.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

class SwitchableTokens final : public gateway::TokenProvider {
 public:
  std::string AccessToken() override {
    std::lock_guard lk(mu);
    return token;
  }
  base::Result<std::string> RefreshToken() override { return AccessToken(); }
  void Set(std::string t) {
    std::lock_guard lk(mu);
    token = std::move(t);
  }
  std::mutex mu;
  std::string token;
};

class FeaturesDoer final : public base::HttpDoer {
 public:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest& req) override {
    if (req.url.ends_with("/features")) {
      fetches++;
      return base::HttpResponse{200, {}, R"({"streaming-responses":true,"streaming-responses-as-default":true})",
                                req.url};
    }
    return base::HttpResponse{500, {}, "{}", req.url};
  }
  std::atomic<int> fetches{0};
};

class StreamingStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoiceEngineServiceTestPeer::resources(f_.svc).shell.Attach(&f_.shell);
    settings_->startup(base::Context::Background(), f_.dir.path() / "config");
    VoiceEngineServiceTestPeer::wiring(f_.svc).settingsService = settings_;
  }
  void TearDown() override {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    static_cast<void>(VoiceEngineServiceTestPeer::clearVoiceRuntimeStateLocked(f_.svc));
  }
  void SetPreference(const std::string& p) { ASSERT_TRUE(settings_->SetStreamingResponses(p)); }
  size_t Events() { return f_.shell.Payloads("streaming-status").size(); }
  void WaitEvents(size_t n) {
    for (int i = 0; i < 2000 && Events() < n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(Events(), n);
  }
  std::shared_ptr<SettingsService> settings_ = std::make_shared<SettingsService>();
  vetest::ServiceFixture f_;
};

TEST_F(StreamingStatusTest, StoppedEngine) {
  SetPreference("disabled");
  gateway::StreamingStatus status = f_.svc.GetStreamingStatus();
  EXPECT_EQ(status.Preference, "disabled");
  EXPECT_FALSE(status.Available || status.ServerDefault || status.Enabled);
  EXPECT_FALSE(f_.svc.PendingStreamingQuestions());
  EXPECT_EQ(f_.svc.SubmitStreamingClarification("c1", "left").Message(), "voice engine is not running");
  EXPECT_EQ(f_.svc.CancelStreamingRequest("r1").Message(), "voice engine is not running");
  EXPECT_EQ(f_.svc.CancelStreamingClarification("c1").Message(), "voice engine is not running");
  EXPECT_EQ(f_.svc.ArmStreamingClarification("c1").Message(), "voice engine is not running");
  const std::string limit = "clarification answer must contain at most 1000 UTF-8 bytes";
  for (const std::string& bad : {std::string(1001, 'a'), std::string("   "), std::string("\xc3\x28")}) {
    EXPECT_EQ(f_.svc.SubmitStreamingClarification("c1", bad).Message(), limit);
  }
  EXPECT_EQ(f_.svc.SubmitStreamingClarification("c1", std::string(1000, 'a')).Message(), "voice engine is not running");
}

TEST_F(StreamingStatusTest, MonitorFetchesPerAccountAndEndsWhenReplaced) {
  SetPreference("default");
  auto tokens = std::make_shared<SwitchableTokens>();
  auto doer = std::make_shared<FeaturesDoer>();
  auto client = std::make_shared<gateway::HTTPClient>(gateway::Config{.BaseURL = "http://127.0.0.1:9/v1"}, tokens, doer);
  VoiceEngineServiceTestPeer::streamingStatus(f_.svc).streamingStatusInterval = 10ms;
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    f_.svc.setGatewayClientLocked(client, "http://127.0.0.1:9/v1");
    VoiceEngineServiceTestPeer::setPipelineLocked(f_.svc, vetest::BarePipeline());
    f_.svc.startStreamingMonitorLocked(client);
  }
  WaitEvents(2);
  EXPECT_EQ(doer->fetches, 0);  // signed out: nothing fetched
  EXPECT_EQ(f_.shell.Payloads("streaming-status")[0]["enabled"], false);
  EXPECT_EQ(f_.svc.GetStreamingStatus().Preference, "default");

  tokens->Set("tok-a");
  for (int i = 0; i < 2000 && doer->fetches < 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(doer->fetches, 1);
  const size_t seen = Events();
  WaitEvents(seen + 2);
  EXPECT_EQ(f_.shell.Payloads("streaming-status").back()["enabled"], true);
  EXPECT_EQ(doer->fetches, 1);  // the answer holds for 180 s
  tokens->Set("tok-b");         // another account: streaming closed, features fetched again
  for (int i = 0; i < 2000 && doer->fetches < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(doer->fetches, 2);

  // A new start replaced the client: the old monitor ends at its next pass.
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    f_.svc.setGatewayClientLocked(nullptr, "");
  }
  std::this_thread::sleep_for(50ms);
  const size_t ended = Events();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Events(), ended);
}

}  // namespace
}  // namespace ombrel::app
