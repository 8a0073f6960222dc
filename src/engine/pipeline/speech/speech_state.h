// Speech output's record: the speech loop's queues, the playback in progress, thinking
// fillers, the system-chat sink, variant enrichment and filler qualification.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "engine/app_services.h"
#include "engine/one_shot_signal.h"
#include "engine/pipeline/core/queue.h"
#include "engine/pipeline/speech/speech_coordinator.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"
#include "engine/pipeline/speech/speech_variant_enrichment.h"
#include "engine/tts_request.h"

namespace ombrel::engine {

struct SpeechState {
  struct speechPlayback {
    TTSRequest request;
    std::shared_ptr<OneShotSignal> done;
    base::CancelFunc cancel;
    bool high = false;
  };

  // The speech loop's wake-up and queues.
  std::shared_ptr<LoopWaker> ttsWaker = std::make_shared<LoopWaker>();
  LoopQueue<TTSRequest> ttsQueue{10, ttsWaker};
  LoopQueue<Signal> ttsCancelCh{1, ttsWaker};

  // Speech fields (mu unless noted).
  uint64_t speechGeneration = 0;
  std::shared_ptr<OneShotSignal> ttsPlaybackOwner;
  std::unique_ptr<streamingSpeechCoordinator> speech;
  std::map<std::string, std::vector<std::string>> thinkingFillers;
  std::chrono::nanoseconds thinkingFillerDelay{std::chrono::seconds(2)};
  std::shared_ptr<SystemChatSink> systemChatSink;
  std::atomic<bool> streamingSpeechMode{false};
  std::shared_ptr<TTSVariantEnricher> ttsVariantEnricher = std::make_shared<TTSVariantEnricher>();
  std::atomic<std::shared_ptr<FillerQualification>> fillerQualification;
  std::optional<speechPlayback> currentSpeech;  // the speech loop's task only
};

}  // namespace ombrel::engine
