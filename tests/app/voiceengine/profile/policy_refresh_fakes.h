// A gateway that answers resolve-policy requests (held back until it is opened), and a running
// engine in miniature with settings and a signed-in account, so that applying a profile runs
// a real policy refresh against it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/command_fakes.h"
#include "app/settings/settings_service.h"
#include "app/voiceengine/profile/profile_runtime_fakes.h"
#include "app/voiceengine/service_test_peer.h"
#include "engine/fakes/resolve_policy.h"
#include "engine/gateway/client.h"
#include "engine/gateway/request_context.h"
#include "engine/interfaces/gateway_capabilities.h"

namespace ombrel::app::vetest {

inline std::string PolicyID(char c) { return "lp1_" + std::string(64, c); }

// The input context of processor-c with English settings.
inline const std::string kEnglishProcessorC =
    "si1_ffecb5f7d5064c8e556e83e1f57daec67c40a3fea3376d3ec4f00f2f5c0e37aa";

// A valid snapshot answering exactly this request, told apart by its input policy.
inline gateway::ResolvePolicySnapshot PolicyFor(const gateway::ResolvePolicyRequest& r, char inputPolicy,
                                                int64_t refreshAfterMs = 60000) {
  gateway::ResolvePolicySnapshot s = engine::testing::Policy();
  s.GameID = r.GameID;
  s.SpeechLocale = r.SpeechLocale;
  s.ResponseLocale = r.ResponseLocale;
  s.InputContextID = r.InputContextID;
  s.InputPolicyID = PolicyID(inputPolicy);
  s.RefreshAfterMs = refreshAfterMs;
  return s;
}

// The n-th answer carries answers[n-1] (then 'f') as its input policy.
class PolicyGateway final : public gateway::Client, public engine::resolvePolicyGateway {
 public:
  struct Call {
    gateway::ResolvePolicyRequest request;
    std::string token;
    std::thread::id thread;
  };

  base::Result<gateway::TTSAudioResponse> GenerateTTSAudio(const base::Context&,
                                                           const gateway::TTSGenerateRequest&) override {
    return base::Fail(base::Error::New("unused"));
  }
  base::Result<gateway::AIResponse> ResolveIntent(const base::Context&, const gateway::ResolveRequest&) override {
    return base::Fail(base::Error::New("unused"));
  }
  base::Result<gateway::AIResponse> ResolveSystem(const base::Context&, const gateway::SystemRequest&) override {
    return base::Fail(base::Error::New("unused"));
  }
  base::Error SubmitCorrection(const base::Context&, const gateway::CorrectionRequest&) override { return {}; }

  base::Result<gateway::ResolvePolicySnapshot> FetchResolvePolicy(const base::Context& ctx,
                                                                  gateway::ResolvePolicyRequest req) override {
    std::unique_lock lk(mu);
    calls.push_back({req, gateway::requestAccessTokenFromContext(ctx).first, std::this_thread::get_id()});
    const size_t n = calls.size();
    cv.notify_all();
    for (int i = 0; i < 4000 && !open && !ctx.IsDone(); ++i) cv.wait_for(lk, std::chrono::milliseconds(5));
    if (!open) return base::Fail(base::ContextCanceled());
    return PolicyFor(req, n <= answers.size() ? answers[n - 1] : 'f', refreshAfterMs);
  }

  void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
  size_t WaitCalls(size_t n) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(20), [&] { return calls.size() >= n; });
    return calls.size();
  }
  std::vector<Call> Calls() {
    std::lock_guard lk(mu);
    return calls;
  }

  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  std::string answers = "abcde";  // hexadecimal digits, as policy IDs have
  int64_t refreshAfterMs = 60000;
  std::vector<Call> calls;
};

struct PolicyRuntime : RuntimeFixture {
  std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>();
  std::shared_ptr<testing::FakeCommandAccount> account = std::make_shared<testing::FakeCommandAccount>();
  std::shared_ptr<PolicyGateway> gateway = std::make_shared<PolicyGateway>();

  PolicyRuntime() {
    settings->startup(base::Context::Background(), dir.path() / "config");
    VoiceEngineServiceTestPeer::wiring(svc).settingsService = settings;
    VoiceEngineServiceTestPeer::wiring(svc).cacheAccount = account;
    account->SignIn("u1", "u1@example.test", "tok-1");
  }
  // A running pipeline whose engine has the gateway client.
  void Run() {
    RuntimeFixture::Run();
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc).mu);
    svc.setGatewayClientLocked(gateway, "http://127.0.0.1:9");
  }
  gateway::ResolvePolicySnapshot Policy() { return pipeline->CurrentResolvePolicySnapshot(); }
  // Waits (in real time) until the pipeline holds this input policy.
  bool WaitPolicy(const std::string& inputPolicyID) {
    for (int i = 0; i < 4000; ++i) {
      if (Policy().InputPolicyID == inputPolicyID) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The request the refresh makes for a profile the fakes know nothing more of.
  static gateway::ResolvePolicyRequest EnglishRequest(const std::string& profileID) {
    gateway::ResolvePolicyRequest r;
    r.GameID = "profile:" + profileID;
    r.SpeechLocale = "en-US";
    r.ResponseLocale = "en-US";
    r.InputContextID = kEnglishProcessorC;
    return r;
  }
};

}  // namespace ombrel::app::vetest
