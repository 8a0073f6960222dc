// What the engines that play their own audio share: plain and context speaking as the
// playback-started form without locale or callback, and the completion callback run as a task
// of its own after each utterance played.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "base/errors/barrier.h"
#include "engine/interfaces/speech_output.h"

namespace ombrel::tts {

class PlayingTTSEngine : public engine::ContextTTSEngine, public engine::PlaybackStartingTTSEngine {
 public:
  base::Error Speak(const std::string& text, const std::string& voice_id) final {
    return SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(), text, voice_id,
                                                    "", nullptr);
  }
  base::Error SpeakContext(const base::Context& ctx, const std::string& text,
                           const std::string& voice_id) final {
    return SpeakContextForLocaleWithPlaybackStarted(ctx, text, voice_id, "", nullptr);
  }
};

// Runs each completion callback on a thread of its own; the previous one is joined first,
// outside the lock, so a callback may itself speak.
class CompletionTask {
 public:
  void Start(std::function<void()> cb) {
    if (!cb) return;
    std::jthread previous;
    std::lock_guard lk(mu_);
    previous = std::exchange(task_, base::JThread("TTS", std::move(cb)));
  }

 private:
  std::mutex mu_;
  std::jthread task_;
};

}  // namespace ombrel::tts
