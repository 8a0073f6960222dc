// A cached player that plays nothing: each utterance is a few silent device buffers, then a
// few audible ones, written through the speech output writer from a device thread of its
// own, as the real player's audio callback does. A test can hold an utterance before its
// first audible buffer and before its end; every utterance reports what was played and when.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/interfaces/speech_output.h"
#include "engine/interfaces/speech_output_writer.h"

namespace ombrel::engine::testing {

struct PlayedSpeech {
  std::string text, voiceID, voiceSignature, speechLocale, outputPolicyID, outputContextID;
  bool isFiller = false;
  std::chrono::steady_clock::time_point began{}, audibleAt{}, ended{};
  bool audible = false;   // an audible buffer reached the device
  bool finished = false;  // every buffer was written
  std::string outcome;    // "finished", "cancelled" or "silenced"
};

class FakeSpeechPlayer final : public CachedTTSPlayer {
 public:
  // Held utterances wait at these points until released (or cancelled).
  bool holdBeforeAudible = false;
  bool holdBeforeEnd = false;

  base::Error Cancel() override {
    std::lock_guard lk(mu_);
    ++cancels_;
    cv_.notify_all();
    return {};
  }

  base::Error Play(const base::Context& ctx, const TTSRequest& in) override {
    TTSRequestNormalizer normalizer;
    size_t index;
    uint64_t cancelsAtStart;
    {
      std::lock_guard lk(mu_);
      normalizer = normalizer_;
      cancelsAtStart = cancels_;
    }
    TTSRequest req = normalizer ? normalizer(in) : in;
    if (req.OnTextResolved) req.OnTextResolved(req.Text);
    {
      std::lock_guard lk(mu_);
      index = played_.size();
      PlayedSpeech p;
      p.text = req.Text;
      p.voiceID = req.VoiceID;
      p.voiceSignature = req.VoiceSettingsSignature;
      p.speechLocale = req.SpeechLocale;
      p.outputPolicyID = req.OutputPolicyID;
      p.outputContextID = req.OutputContextID;
      p.isFiller = req.IsFiller;
      p.began = std::chrono::steady_clock::now();
      played_.push_back(p);
      cv_.notify_all();
    }
    SpeechOutputWriter writer = PrepareSpeechOutput(ctx);
    // The device: writes every buffer from its own thread, never blocking in Submit.
    std::thread device([&] { runDevice(ctx, writer, req, index, cancelsAtStart); });
    device.join();
    return ctx.Err();
  }

  void SetEngine(std::shared_ptr<TTSEngine>) override {}
  void SetRequestNormalizer(TTSRequestNormalizer n) override {
    std::lock_guard lk(mu_);
    normalizer_ = std::move(n);
  }
  void SetVolume(int64_t v) override {
    std::lock_guard lk(mu_);
    volume_ = v;
  }
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }

  void ReleaseAudible() {
    std::lock_guard lk(mu_);
    ++audibleReleases_;
    cv_.notify_all();
  }
  void ReleaseEnd() {
    std::lock_guard lk(mu_);
    ++endReleases_;
    cv_.notify_all();
  }

  // Waits (real time) until at least n utterances began; false after the bound.
  bool WaitForPlays(size_t n, std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] { return played_.size() >= n; });
  }
  // Waits until utterance i is at its hold point before the end (audible, fully written).
  bool WaitForHeldAtEnd(size_t i, std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] { return heldAtEnd_ > i; });
  }
  // Waits until utterance i is waiting before its first audible buffer.
  bool WaitForHeldBeforeAudible(size_t i, std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] { return heldBeforeAudible_ > i; });
  }
  bool WaitForEnded(size_t n, std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] {
      size_t ended = 0;
      for (const auto& p : played_) ended += p.outcome.empty() ? 0 : 1;
      return ended >= n;
    });
  }
  std::vector<PlayedSpeech> Played() {
    std::lock_guard lk(mu_);
    return played_;
  }
  int64_t Volume() {
    std::lock_guard lk(mu_);
    return volume_;
  }

 private:
  static constexpr size_t kSilentBuffers = 2;
  static constexpr size_t kAudibleBuffers = 3;
  static constexpr size_t kBufferBytes = 64;

  void runDevice(const base::Context& ctx, SpeechOutputWriter& writer, const TTSRequest& req,
                 size_t index, uint64_t cancelsAtStart) {
    std::vector<uint8_t> pcm((kSilentBuffers + kAudibleBuffers) * kBufferBytes, 0);
    for (size_t i = kSilentBuffers * kBufferBytes; i < pcm.size(); ++i) pcm[i] = 0x11;
    std::vector<uint8_t> buffer(kBufferBytes);
    size_t pos = 0;
    bool wroteAudible = false;
    std::string outcome = "finished";
    auto stopped = [&] { return writer.Cancelled() || ctx.IsDone() || cancels_ != cancelsAtStart; };
    for (size_t b = 0; b < kSilentBuffers + kAudibleBuffers; ++b) {
      const bool slice_audible = b >= kSilentBuffers;
      if (b == kSilentBuffers && holdBeforeAudible) {
        std::unique_lock lk(mu_);
        ++heldBeforeAudible_;
        cv_.notify_all();
        waitUntil(lk, ctx, [&] { return audibleReleases_ > 0 || stopped(); });
        if (audibleReleases_ > 0 && !stopped()) --audibleReleases_;
      }
      {
        std::lock_guard lk(mu_);
        if (stopped()) {
          outcome = "cancelled";
          break;
        }
      }
      std::fill(buffer.begin(), buffer.end(), 0);
      const auto slice = std::span<const uint8_t>(pcm).subspan(pos, kBufferBytes);
      const size_t n = writer.Submit(buffer, slice, slice_audible && !wroteAudible);
      if (n == 0) {
        outcome = "silenced";
        break;
      }
      pos += n;
      if (slice_audible && !wroteAudible) {
        wroteAudible = true;
        {
          std::lock_guard lk(mu_);
          played_[index].audible = true;
          played_[index].audibleAt = std::chrono::steady_clock::now();
        }
        if (req.OnPlaybackStarted) req.OnPlaybackStarted();
      }
    }
    if (outcome == "finished" && holdBeforeEnd) {
      std::unique_lock lk(mu_);
      ++heldAtEnd_;
      cv_.notify_all();
      waitUntil(lk, ctx, [&] { return endReleases_ > 0 || stopped(); });
      if (stopped()) {
        outcome = "cancelled";
      } else {
        --endReleases_;
      }
    }
    std::lock_guard lk(mu_);
    played_[index].finished = outcome == "finished";
    played_[index].outcome = outcome;
    played_[index].ended = std::chrono::steady_clock::now();
    cv_.notify_all();
  }

  // Waits on the player's condition, also woken when ctx ends.
  template <typename Pred>
  void waitUntil(std::unique_lock<std::mutex>& lk, const base::Context& ctx, Pred pred) {
    while (!pred()) {
      if (ctx.IsDone()) return;
      cv_.wait_for(lk, std::chrono::milliseconds(2));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  TTSRequestNormalizer normalizer_;
  std::vector<PlayedSpeech> played_;
  uint64_t cancels_ = 0;
  // Releases not yet taken by a held utterance.
  uint64_t audibleReleases_ = 0, endReleases_ = 0;
  uint64_t heldBeforeAudible_ = 0, heldAtEnd_ = 0;
  int64_t volume_ = -1;
};

}  // namespace ombrel::engine::testing
