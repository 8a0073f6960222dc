// A pipeline built from fakes around the test speech player, with telemetry recorded; the
// test starts it when it wants the speech loop running.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/fakes/fake_speech_player.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/fakes/pipeline_speech_peer.h"

namespace ombrel::engine::testing {

class SpeechPipelineTest : public ::testing::Test {
 public:
  void SetUp() override {
    pipeline = NewPipeline(parts.capture, parts.vad, parts.stt, parts.kws, parts.ptt,
                           parts.systemPtt, parts.resolver, parts.injector, parts.vjoy, player,
                           nullptr, parts.events.Func(), nullptr, nullptr, parts.clock);
    pipeline->SetTelemetry(telemetry);
    peer = std::make_unique<PipelineSpeechPeer>(*pipeline);
  }
  void TearDown() override {
    if (pipeline) static_cast<void>(pipeline->Stop());
    peer.reset();
    pipeline.reset();
  }
  void Start() { ASSERT_TRUE(pipeline->Start().ok()); }
  size_t Count(const std::string& event) {
    size_t n = 0;
    for (const auto& [name, meta] : telemetry->events()) n += name == event ? 1 : 0;
    return n;
  }

  PipelineParts parts;
  std::shared_ptr<FakeTelemetry> telemetry = std::make_shared<FakeTelemetry>();
  std::shared_ptr<FakeSpeechPlayer> player = std::make_shared<FakeSpeechPlayer>();
  std::unique_ptr<Pipeline> pipeline;
  std::unique_ptr<PipelineSpeechPeer> peer;
};

// The same, started.
class StartedSpeechPipelineTest : public SpeechPipelineTest {
 public:
  void SetUp() override {
    SpeechPipelineTest::SetUp();
    Start();
  }
};

}  // namespace ombrel::engine::testing
