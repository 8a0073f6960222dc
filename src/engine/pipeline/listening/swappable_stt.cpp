#include "engine/pipeline/listening/swappable_stt.h"

#include <mutex>
#include <utility>

#include "base/errors/log.h"

namespace ombrel::engine {

const base::Error& STTNotInitialized() {
  static const base::Error e = base::Error::New("STT not initialized");
  return e;
}

SwappableSTT::SwappableSTT(std::shared_ptr<STTEngine> current) : current(std::move(current)) {}

SwappableSTT::~SwappableSTT() { cleanupWG.Wait(); }

base::Error SwappableSTT::Start() {
  std::unique_lock lk(mu);
  if (!current) return STTNotInitialized();
  if (running) return {};
  if (base::Error err = current->Start()) return err;
  running = true;
  return {};
}

base::Error SwappableSTT::Stop() {
  std::unique_lock lk(mu);
  if (!current || !running) return {};
  if (base::Error err = current->Stop()) return err;
  running = false;
  return {};
}

base::Error SwappableSTT::Close() {
  std::shared_ptr<STTEngine> engine;
  {
    std::unique_lock lk(mu);
    engine = std::move(current);
    current.reset();
    running = false;
    closed = true;
  }
  base::Error err;
  if (engine) err = engine->Close();
  cleanupWG.Wait();
  return err;
}

void SwappableSTT::FeedSamples(SampleSpan samples) {
  std::shared_lock lk(mu);
  if (current) current->FeedSamples(samples);
}

STTResult SwappableSTT::GetFinalResult() {
  std::shared_lock lk(mu);
  if (!current) return STTResult{};
  return current->GetFinalResult();
}

std::string SwappableSTT::GetPartialResult() {
  std::shared_lock lk(mu);
  if (!current) return {};
  return current->GetPartialResult();
}

void SwappableSTT::Reset() {
  std::shared_lock lk(mu);
  if (current) current->Reset();
}

std::map<std::string, std::string> SwappableSTT::Diagnostics() {
  std::shared_lock lk(mu);
  if (auto* d = dynamic_cast<sttDiagnosticsProvider*>(current.get())) return d->Diagnostics();
  return {};
}

void SwappableSTT::SetOnRuntimeFault(RuntimeFaultCallback cb) {
  std::unique_lock lk(mu);
  faultCB = std::move(cb);
  if (auto* r = dynamic_cast<runtimeFaultReporter*>(current.get())) r->SetOnRuntimeFault(faultCB);
}

base::Error SwappableSTT::Swap(std::shared_ptr<STTEngine> replacement) {
  static const base::Error kReplacementMissing =
      base::Error::New("replacement STT not initialized");
  if (!replacement) return kReplacementMissing;

  std::shared_ptr<STTEngine> previous;
  bool wasRunning = false;
  {
    std::unique_lock lk(mu);
    if (closed) {
      lk.unlock();
      static_cast<void>(replacement->Close());
      return base::Error::New("STT switcher is closed");
    }
    if (auto* r = dynamic_cast<runtimeFaultReporter*>(replacement.get()); r && faultCB) {
      r->SetOnRuntimeFault(faultCB);
    }
    if (running) {
      if (base::Error err = replacement->Start()) {
        lk.unlock();
        static_cast<void>(replacement->Close());
        return err;
      }
    }
    previous = std::exchange(current, std::move(replacement));
    wasRunning = running;
    if (previous) {
      // Counted before the lock is released, so a Close that follows waits for it.
      cleanupWG.Go([previous, wasRunning] {
        if (wasRunning) {
          if (base::Error err = previous->Stop()) {
            base::Logf("[STT] previous processor stop after swap failed: {}", err);
          }
        }
        if (base::Error err = previous->Close()) {
          base::Logf("[STT] previous processor close after swap failed: {}", err);
        }
      });
    }
  }
  return {};
}

}  // namespace ombrel::engine
