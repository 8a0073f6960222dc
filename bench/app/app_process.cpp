#include "app/voiceengine/service_test_peer.h"
#include "app_process.h"

#include <nlohmann/json.hpp>

#include "app/voiceengine/start/component_factories.h"
#include "ombrel/lifecycle.h"
#include "platform/shell/embedded_assets.h"
#include "platform/window/shell.h"

namespace ombrel::bench {

base::Result<std::unique_ptr<AppProcess>> AppProcess::Launch(Timeline& timeline) {
  std::unique_ptr<AppProcess> p(new AppProcess());
  app::VoiceEngineService& engine = *p->services_.voiceEngine;
  app::VoiceEngineServiceTestPeer::wiring(engine).eventEmitter = [raw = p.get()](const std::string& name, const nlohmann::json& payload) {
    raw->Observe(name, payload);
  };
  app::VoiceEngineServiceTestPeer::newInputSynth(engine) =
      [&timeline]() -> base::Result<std::shared_ptr<platform::InputSynth>> {
    auto synth = TRY(platform::NewX11InputSynth());
    return std::shared_ptr<platform::InputSynth>(std::make_shared<TimedSynth>(synth, timeline));
  };

  // As main() sets the shell up, without the window and without the single-instance lock (a
  // benchmark is not a second launch of anyone's copy).
  platform::ShellOptions options;
  options.bindings = p->services_.table;
  options.assets = platform::FindEmbeddedUIAsset;
  options.headless = true;
  program::SetLifecycleCallbacks(p->services_, options);
  options.callbacks.on_startup = [raw = p.get(), startup = std::move(options.callbacks.on_startup)](
                                     platform::ShellContext& ctx) {
    startup(ctx);
    std::lock_guard lk(raw->mu_);
    raw->shellContext_ = &ctx;
    raw->startedUp_ = true;
    raw->cv_.notify_all();
  };
  p->shell_ = std::thread([raw = p.get(), options = std::move(options)]() mutable {
    base::Error err = platform::RunShell(std::move(options));
    std::lock_guard lk(raw->mu_);
    raw->shellError_ = err;
    raw->shellEnded_ = true;
    raw->cv_.notify_all();
  });
  {
    std::unique_lock lk(p->mu_);
    p->cv_.wait(lk, [&] { return p->startedUp_ || p->shellEnded_; });
    if (!p->startedUp_) return base::Fail(base::Wrap(p->shellError_, "application shell"));
  }
  TRY(p->services_.gate.Wait(base::Context::Background()));

  // The start builds its detector and recogniser through these factories; wrapped here, once
  // the start-up has made them from the model checks.
  app::ComponentFactories& f = engine.engineStart().startComponentFactories();
  f.newStartVAD = [inner = f.newStartVAD, &timeline](const std::filesystem::path& model)
      -> base::Result<std::shared_ptr<engine::VADEngine>> {
    auto vad = TRY(inner(model));
    return std::shared_ptr<engine::VADEngine>(std::make_shared<TimedVAD>(vad, timeline));
  };
  f.newStartSTT = [inner = f.newStartSTT, &timeline](const std::string& dir, const std::string& language,
                                                     bool acceleration)
      -> base::Result<std::shared_ptr<engine::STTEngine>> {
    auto stt = TRY(inner(dir, language, acceleration));
    return std::shared_ptr<engine::STTEngine>(std::make_shared<TimedSTT>(stt, timeline));
  };
  return p;
}

AppProcess::~AppProcess() {
  (void)services_.voiceEngine->Stop();
  {
    std::unique_lock lk(mu_);
    if (shellContext_ && !shellEnded_) shellContext_->Quit();
  }
  if (shell_.joinable()) shell_.join();
  services_.overlay->Close();
}

void AppProcess::Observe(const std::string& name, const nlohmann::json& payload) {
  if (name != "ombrel:engine-state" || !payload.is_object() || payload.value("state", "") != "listening") return;
  const auto now = Clock::now();
  std::lock_guard lk(mu_);
  lastListening_ = now;
  cv_.notify_all();
}

std::optional<Clock::time_point> AppProcess::WaitListening(Clock::time_point since, const std::string& profileID,
                                                           std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const engine::VoiceEngineState state = engine().GetState();
    const auto polled = Clock::now();
    const bool profileOK = profileID.empty() || state.ActiveProfileID == profileID;
    if (state.State == engine::EngineState::kListening && profileOK) {
      std::lock_guard lk(mu_);
      // The event may have said so before the poll saw it.
      if (lastListening_ && *lastListening_ >= since && *lastListening_ < polled) return *lastListening_;
      return polled;
    }
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

}  // namespace ombrel::bench
