// Streaming commands end to end against the fake streaming gateway on loopback: the live
// limit, the ordering of actions by the lanes the gateway reports, "streaming-result", and a
// clarification question asked over the stream and answered by voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/fakes/pipeline_fixture.h"
#include "engine/fakes/resolve_policy.h"
#include "engine/fakes/streaming_client.h"
#include "engine/gateway/http_client.h"
#include "engine/gateway/streaming_fake_server.h"
#include "engine/pipeline/resolution/resolution_peer.h"
#include "engine/pipeline/streaming/streaming_peer.h"

namespace ombrel::engine {
namespace {

using gateway::testing::FakeStreamFrame;
using gateway::testing::FakeStreamingServer;
using gateway::testing::FakeStreamingServerOptions;
using gateway::testing::FakeStreamPeer;
using gateway::testing::StreamEventJSON;
using testing::EventuallyTrue;

const std::string kSession = "session-1";
using testing::kProducer;
using testing::Policy;

nlohmann::json Answer(const std::string& id, const std::string& type) {
  nlohmann::json j = {
      {"command_id", id},
      {"type", type},
      {"tts_text", "Done"},
      {"producer_policy_id", kProducer},
      {"policy_snapshot", testing::PolicyJson()}};
  if (type == "single_action") j["commands"] = {{{"action_id", "jump"}}};
  return j;
}

std::string Ev(const std::string& id, int seq, const std::string& type,
               const std::string& extra = "") {
  return StreamEventJSON(kSession, id, seq, type, extra);
}
std::string Routed(const std::string& id, int seq, const std::string& lane) {
  return Ev(id, seq, "routed", "\"lane\":\"" + lane + "\"");
}
std::string Completed(const std::string& id, int seq, const std::string& type) {
  return Ev(id, seq, "completed", "\"response\":" + Answer(id, type).dump());
}
std::string Question(const std::string& id, int seq) {
  nlohmann::json c = {{"id", "q1"}, {"question", "Which target?"}, {"round", 1},
                      {"expires_at", "2030-01-01T00:00:00Z"},
                      {"choices", {{{"id", "left"}, {"label", "The left one"}}}}};
  nlohmann::json r = Answer(id, "clarification_required");
  r["clarification"] = c;
  return Ev(id, seq, "clarification_required",
            "\"response\":" + r.dump() + ",\"clarification\":" + c.dump() +
                ",\"clarification_expires_in_ms\":30000");
}

class StreamingGatewayTest : public testing::PipelineTest {
 protected:
  // The events the gateway sends for a submitted command, chosen by its transcript.
  using Script = std::function<std::vector<std::string>(const std::string& transcript,
                                                        const FakeStreamFrame& frame)>;

  void Start(Script script) {
    FakeStreamingServerOptions o;
    o.on_frame = [this, script](FakeStreamPeer& peer, const FakeStreamFrame& f) {
      if (f.type != "submit" && f.type != "clarify") return;
      nlohmann::json j = nlohmann::json::parse(f.text, nullptr, false);
      std::string transcript;
      if (j.contains("request")) transcript = j["request"].value("transcript", "");
      for (const auto& e : script(transcript, f)) peer.Send(e);
    };
    server = std::make_unique<FakeStreamingServer>(o);
    client = testing::NewStreamingClient(server->BaseURL());

    streaming = std::make_unique<PipelineStreamingPeer>(*pipeline);
    PipelineResolutionPeer(*pipeline).SetProfile();
    pipeline->SetGateway(client, nullptr);
    ASSERT_TRUE(pipeline->SetResolvePolicySnapshot(Policy()));
    naturalCommandHandoffs h;
    h.handleAIResponseWithTTSContextForOperation =
        [this](const gateway::AIResponse& r, const std::string& transcript, const naturalCommandRef&,
               int64_t, const ttsVariantRequestContext&, const gatewayResolveAuthority& a) {
          std::lock_guard lk(mu);
          dispatched.push_back(transcript + ":" + r.Type);
          return a;
        };
    pipeline->SetNaturalCommandHandoffs(h);
    pipeline->SetStreamingResponsesEnabled(true);
  }

  void TearDown() override {
    if (pipeline) pipeline->SetStreamingResponsesEnabled(false);
    if (streaming) streaming->WaitTasks();
    streaming.reset();
    PipelineTest::TearDown();
    client.reset();
    server.reset();
  }

  naturalCommandRef Prepare(const std::string& text) {
    streaming->SetState(EngineState::kProcessing);
    return streaming->Prepare(text);
  }
  void Resolve(const std::string& text, const naturalCommandRef& op) {
    threads.emplace_back([this, text, op] { streaming->Gateway(text, op); });
  }
  void JoinAll() {
    for (auto& t : threads) t.join();
    threads.clear();
  }
  std::vector<std::string> Dispatched() {
    std::lock_guard lk(mu);
    return dispatched;
  }
  std::vector<nlohmann::json> Results(const std::string& status) {
    std::vector<nlohmann::json> out;
    for (const auto& r : parts.events.Payloads("streaming-result")) {
      if (r.at("status") == status) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<FakeStreamingServer> server;
  std::shared_ptr<gateway::HTTPClient> client;
  std::unique_ptr<PipelineStreamingPeer> streaming;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<std::string> dispatched;  // mu
  std::string newerLane, newerType;     // mu: how the gateway answers "newer"
};

TEST_F(StreamingGatewayTest, NinthLiveCommandIsRefused) {
  // The gateway accepts every command and answers none.
  Start([](const std::string&, const FakeStreamFrame& f) {
    return std::vector<std::string>{Ev(f.request_id, 1, "accepted")};
  });
  for (int i = 0; i < 8; ++i) {
    auto op = Prepare("command " + std::to_string(i));
    ASSERT_TRUE(op && op->streaming) << i;
    Resolve("command", op);
  }
  ASSERT_TRUE(server->WaitForFrames(8));
  EXPECT_EQ(Prepare("the ninth"), nullptr);
  auto refused = Results("failed");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].at("question"), "the ninth");
  EXPECT_EQ(refused[0].at("error").at("code"), "queue_full");
  EXPECT_EQ(refused[0].at("error").at("message"),
            "Too many pending requests; wait for a response or cancel one.");
  EXPECT_EQ(server->Frames().size(), 8u);  // the ninth was never sent

  // Switching off cancels the eight: each ends without a dispatched answer.
  pipeline->SetStreamingResponsesEnabled(false);
  JoinAll();
  EXPECT_TRUE(Dispatched().empty());
}

TEST_F(StreamingGatewayTest, CompletedAnswerIsReported) {
  Start([](const std::string&, const FakeStreamFrame& f) {
    return std::vector<std::string>{Ev(f.request_id, 1, "accepted"),
                                    Routed(f.request_id, 2, "communication"),
                                    Completed(f.request_id, 3, "communication")};
  });
  auto op = Prepare("hello there");
  const std::string id = op->CommandID;
  Resolve("hello there", op);
  JoinAll();
  EXPECT_EQ(Dispatched(), (std::vector<std::string>{"hello there:communication"}));
  auto done = Results("completed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].at("request_id"), id);
  EXPECT_EQ(done[0].at("question"), "hello there");
  EXPECT_EQ(done[0].at("profile_id"), "prof");
  EXPECT_EQ(done[0].at("ordinal"), 1);
  EXPECT_EQ(done[0].at("response").at("type"), "communication");
  EXPECT_EQ(done[0].at("response").at("command_id"), id);
  // A finished reply leaves the coordinator at once.
  EXPECT_EQ(streaming->Registered(1), nullptr);
}

// The older action's answer arrives first and waits for the newer, still unrouted command;
// the newer one's lane decides whether the older action runs or is cancelled.
TEST_F(StreamingGatewayTest, OlderActionWaitsForTheNewerCommand) {
  struct Case {
    std::string newerLane, newerType;
    std::vector<std::string> want;
  } cases[] = {
      {"communication", "communication", {"newer:communication", "older:single_action"}},
      {"action", "single_action", {"newer:single_action"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newerLane);
    if (!server) {
      Start([this](const std::string& transcript, const FakeStreamFrame& f) {
        std::lock_guard lk(mu);
        if (transcript == "older") {
          return std::vector<std::string>{Ev(f.request_id, 1, "accepted"),
                                          Routed(f.request_id, 2, "action"),
                                          Completed(f.request_id, 3, "single_action")};
        }
        return std::vector<std::string>{Ev(f.request_id, 1, "accepted"),
                                        Routed(f.request_id, 2, newerLane),
                                        Completed(f.request_id, 3, newerType)};
      });
    }
    {
      std::lock_guard lk(mu);
      newerLane = c.newerLane;
      newerType = c.newerType;
      dispatched.clear();
    }
    auto older = Prepare("older");
    auto newer = Prepare("newer");
    const streamingRequestRef olderRequest = older->streaming;
    Resolve("older", older);
    // The older answer is in and routed as an action; it waits for the newer command.
    ASSERT_TRUE(EventuallyTrue([&] { return streaming->Lane(olderRequest) == "action"; }));
    ASSERT_TRUE(server->WaitForFrames(server->Frames().size()));
    EXPECT_TRUE(Dispatched().empty());
    Resolve("newer", newer);
    JoinAll();
    std::vector<std::string> got = Dispatched();
    std::sort(got.begin(), got.end());  // once released, the older one may come first
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(olderRequest->ctx.IsDone(), c.newerLane == "action");
    pipeline->SetStreamingResponsesEnabled(false);
    pipeline->SetStreamingResponsesEnabled(true);
  }
}

TEST_F(StreamingGatewayTest, QuestionAnsweredByVoice) {
  Start([](const std::string&, const FakeStreamFrame& f) {
    if (f.type == "clarify") {
      return std::vector<std::string>{Ev(f.request_id, 1, "accepted"),
                                      Completed(f.request_id, 2, "communication")};
    }
    return std::vector<std::string>{Ev(f.request_id, 1, "accepted"), Question(f.request_id, 2)};
  });
  auto op = Prepare("shoot it");
  Resolve("shoot it", op);
  JoinAll();
  ASSERT_EQ(parts.events.Count("streaming-question"), 1u);
  auto pending = pipeline->PendingStreamingQuestions();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].RequestID, op->CommandID);
  EXPECT_TRUE(Dispatched().empty());  // a question is no answer to dispatch

  ASSERT_FALSE(pipeline->ArmStreamingClarification("q1"));
  EXPECT_TRUE(streaming->SpokenAnswer("the left one"));
  ASSERT_TRUE(EventuallyTrue([&] { return Results("completed").size() == 1; }));
  auto frames = server->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].type, "clarify");
  EXPECT_NE(frames[1].text.find("the left one"), std::string::npos);
  EXPECT_NE(frames[1].request_id, op->CommandID);

  auto done = Results("completed")[0];
  EXPECT_EQ(done.at("request_id"), frames[1].request_id);  // the answer's own ID
  EXPECT_EQ(done.at("ordinal"), 1);                         // the question's place
  EXPECT_EQ(done.at("question"), "shoot it");
  EXPECT_EQ(Dispatched(), (std::vector<std::string>{"shoot it:communication"}));
  auto questions = parts.events.Payloads("streaming-question");
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].at("status"), "answered");
}

}  // namespace
}  // namespace ombrel::engine
