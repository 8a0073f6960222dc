// A pipeline built from fakes whose calls land in one shared log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/time/fake_clock.h"
#include "engine/fakes/call_log.h"
#include "engine/fakes/event_recorder.h"
#include "engine/fakes/fake_components.h"
#include "engine/fakes/pipeline_peer.h"
#include "engine/pipeline/pipeline.h"

namespace ombrel::engine::testing {

// Polls pred until it holds; false after the bound, which only proves "no hang".
template <typename Pred>
bool EventuallyTrue(Pred pred, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

struct PipelineParts {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>(log);
  std::shared_ptr<FakeVAD> vad = std::make_shared<FakeVAD>(log);
  std::shared_ptr<FakeSTT> stt = std::make_shared<FakeSTT>(log);
  std::shared_ptr<FakeKWS> kws = std::make_shared<FakeKWS>(log);
  std::shared_ptr<FakePTT> ptt = std::make_shared<FakePTT>(log, "ptt");
  std::shared_ptr<FakePTT> systemPtt = std::make_shared<FakePTT>(log, "system ptt");
  std::shared_ptr<FakePTT> sniperPtt = std::make_shared<FakePTT>(log, "sniper ptt");
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
  std::shared_ptr<InputInjector> injector = std::make_shared<FakeInjector>();
  std::shared_ptr<FakeVJoy> vjoy = std::make_shared<FakeVJoy>(log);
  std::shared_ptr<FakeTTSPlayer> tts = std::make_shared<FakeTTSPlayer>(log);
  std::shared_ptr<ActionLogger> logger;  // none: entries go out as "ombrel:action-log"
  EventRecorder events;
  base::FakeClock clock;

  std::unique_ptr<Pipeline> Build() {
    auto p = NewPipeline(capture, vad, stt, kws, ptt, systemPtt, resolver, injector, vjoy, tts,
                         logger, events.Func(), nullptr, nullptr, clock);
    p->SetSniperPTTProvider(sniperPtt);
    return p;
  }
};

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipeline = parts.Build();
    peer = std::make_unique<PipelineTestPeer>(*pipeline);
  }
  void TearDown() override {
    peer.reset();
    pipeline.reset();
  }

  PipelineParts parts;
  std::unique_ptr<Pipeline> pipeline;
  std::unique_ptr<PipelineTestPeer> peer;
};

}  // namespace ombrel::engine::testing
