#include "app/shell/profilemutation/voice_engine_runtime.h"

#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::app {
namespace {

class VoiceEngineProfileRuntime final : public profileRuntime,
                                        public profileRuntimeListener,
                                        public profileRuntimeCapture {
 public:
  explicit VoiceEngineProfileRuntime(std::shared_ptr<VoiceEngineService> engine) : engine_(std::move(engine)) {}

  base::Error SetProfile(const std::string& id) override { return engine_->SetProfile(id); }
  engine::VoiceEngineState GetState() override { return engine_->GetState(); }
  base::Error Stop() override { return engine_->Stop(); }
  base::Error startProfileListener() override { return engine_->startProfileListener(); }

  // The engine's own switch: in place while listening, by a recovery start while idle.
  // The live device: set-up restores or stops what it changed by it.
  std::string CaptureDeviceID() override { return engine_->liveCaptureDeviceID(); }
  base::Error SetCaptureDevice(const std::string& id) override { return engine_->SetCaptureDevice(id); }

 private:
  std::shared_ptr<VoiceEngineService> engine_;
};

}  // namespace

std::shared_ptr<profileRuntime> NewVoiceEngineProfileRuntime(std::shared_ptr<VoiceEngineService> engine) {
  return std::make_shared<VoiceEngineProfileRuntime>(std::move(engine));
}

}  // namespace ombrel::app
