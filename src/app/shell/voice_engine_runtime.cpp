#include "app/shell/voice_engine_runtime.h"

#include "app/voiceengine/voice_engine_service.h"
#include "base/unicode.h"

namespace ombrel::app {
namespace {

using engine::EngineState;

class VoiceEngineProfileRuntime final : public profileRuntime,
                                        public profileRuntimeListener,
                                        public profileRuntimeCapture {
 public:
  explicit VoiceEngineProfileRuntime(std::shared_ptr<VoiceEngineService> engine) : engine_(std::move(engine)) {}

  base::Error SetProfile(const std::string& id) override { return engine_->SetProfile(id); }
  engine::VoiceEngineState GetState() override { return engine_->GetState(); }
  base::Error Stop() override { return engine_->Stop(); }
  base::Error startProfileListener() override { return engine_->startProfileListener(); }

  std::string CaptureDeviceID() override {
    auto pipeline = engine_->currentPublishedPipeline();
    return pipeline ? pipeline->CaptureDeviceID() : std::string();
  }

  // An idle engine is started on the microphone; a listening one is restarted on it.
  base::Error SetCaptureDevice(const std::string& rawID) override {
    const std::string id(base::TrimSpace(rawID));
    if (id.empty()) return base::Error::New("microphone device is required");
    const EngineState state = engine_->GetState().State;
    if (state == EngineState::kIdle) {
      if (base::Error err = startOn(id)) return base::Wrap(err, "recover voice listener with selected microphone");
      if (!listeningOn(id)) {
        base::Error stop = engine_->Stop();
        return base::Join(base::Error::New("microphone recovery did not leave the listener ready"), stop);
      }
      return {};
    }
    if (state != EngineState::kListening) {
      return base::Error::Format("cannot change microphone while listener is {}", engine::EngineStateName(state));
    }
    if (CaptureDeviceID() == id) return {};
    TRY(engine_->Stop());
    TRY_WRAP(startOn(id), "restart voice listener with selected microphone");
    if (!listeningOn(id)) return base::Error::New("microphone switch did not leave the listener ready");
    return {};
  }

 private:
  base::Error startOn(const std::string& id) {
    std::lock_guard lk(engine_->mu);
    try {
      return engine_->startLockedWithOptions(true, id);
    } catch (...) {
      engine_->recoverStartPanicLocked(std::current_exception());
      throw;
    }
  }
  bool listeningOn(const std::string& id) {
    return engine_->GetState().State == EngineState::kListening && CaptureDeviceID() == id;
  }

  std::shared_ptr<VoiceEngineService> engine_;
};

}  // namespace

std::shared_ptr<profileRuntime> NewVoiceEngineProfileRuntime(std::shared_ptr<VoiceEngineService> engine) {
  return std::make_shared<VoiceEngineProfileRuntime>(std::move(engine));
}

}  // namespace ombrel::app
