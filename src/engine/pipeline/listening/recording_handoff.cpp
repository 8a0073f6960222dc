#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "base/text/unicode.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"
#include "engine/pipeline/listening/speech_capture.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
namespace {

size_t wordCount(std::string_view s) {
  size_t n = 0;
  bool inWord = false;
  for (char c : s) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!space && !inWord) ++n;
    inWord = !space;
  }
  return n;
}

bool beginsOrEnds(std::string_view text, std::string_view part) {
  return text.starts_with(part) || text.ends_with(part);
}

}  // namespace

std::string chooseBetterTranscript(const std::string& finalText, const std::string& partialText) {
  const std::string f = base::TrimmedUnicode(finalText);
  const std::string p = base::TrimmedUnicode(partialText);
  if (f.empty()) return p;
  if (p.empty()) return f;
  const std::string lf = base::ToLowerSimple(f);
  const std::string lp = base::ToLowerSimple(p);
  if (beginsOrEnds(lf, lp)) return f.size() < p.size() ? p : f;
  if (beginsOrEnds(lp, lf)) return p.size() >= f.size() ? p : f;
  const size_t wf = wordCount(f), wp = wordCount(p);
  if (wf != wp) return wf > wp ? f : p;
  return p.size() > f.size() ? p : f;
}

speechCapture ListeningStage::finalizeSpeechCapture(speechCapture capture) {
  STTResult result;
  if (auto recogniser = currentSTT()) result = recogniser->GetFinalResult();
  std::string transcript;
  {
    std::unique_lock lk(locks_.mu);
    transcript = chooseBetterTranscript(result.Text, partialText);
    partialText.clear();
    finalText = transcript;
    capture.completedAt = ctx_.clock.Now();
    transcriptReadyAt = ctx_.outcomeNow();
  }
  capture.result = STTResult{transcript, result.Confidence};
  nlohmann::json payload{{"partial", ""}, {"final", transcript}, {"confidence", result.Confidence}};
  if (!capture.testSessionToken.empty()) payload["testSessionToken"] = capture.testSessionToken;
  core_.emit("ombrel:transcription", payload);
  return capture;
}

void ListeningStage::SetSpeechHandOffObserver(
    std::function<void(const speechEvent&)> observer) {
  speechHandOffObserver = std::move(observer);
}

// Never blocks, never drops: the controller takes the whole queue on each wake-up.
void ListeningStage::enqueueSpeechEvent(speechEvent event) {
  if (speechHandOffObserver) speechHandOffObserver(event);
  {
    std::lock_guard lk(speechEventMu);
    speechEventQueue.push_back(std::move(event));
  }
  speechEventCh.TrySend(Signal{});
}

}  // namespace ombrel::engine
