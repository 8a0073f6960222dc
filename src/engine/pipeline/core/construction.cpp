#include <utility>

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {

std::unique_ptr<Pipeline> NewPipeline(
    std::shared_ptr<AudioCapture> capture, std::shared_ptr<VADEngine> vad,
    std::shared_ptr<STTEngine> stt, std::shared_ptr<KeywordSpotter> kws,
    std::shared_ptr<PTTProvider> ptt, std::shared_ptr<PTTProvider> systemPtt,
    std::shared_ptr<Resolver> resolver, std::shared_ptr<InputInjector> executor,
    std::shared_ptr<VJoyController> vjoy, std::shared_ptr<CachedTTSPlayer> tts,
    std::shared_ptr<ActionLogger> logger, EmitEventFunc emitEvent, std::function<void()> onShowApp,
    std::function<void()> onHideApp, base::Clock& clock) {
  auto p = std::make_unique<Pipeline>(Pipeline::PrivateTag{}, clock);
  p->capture = std::move(capture);
  p->vad = std::move(vad);
  p->stt = std::move(stt);
  p->kws = std::move(kws);
  p->ptt = std::move(ptt);
  p->systemPtt = std::move(systemPtt);
  p->resolver = std::move(resolver);
  p->executor = std::move(executor);
  p->vjoy = std::move(vjoy);
  p->tts = std::move(tts);
  p->logger = std::move(logger);
  p->emitEvent = emitEvent ? std::move(emitEvent)
                           : EmitEventFunc([](const std::string&, const nlohmann::json&) {});
  p->onShowApp = std::move(onShowApp);
  p->onHideApp = std::move(onHideApp);

  // Components may call these after the pipeline is gone; the gate turns such calls away.
  Pipeline* self = p.get();
  std::shared_ptr<CallbackGate> gate = p->callbackGate;
  for (const auto& provider : {p->ptt, p->systemPtt}) {
    if (!provider) continue;
    provider->OnPress([gate, self](const std::string& source) {
      CallbackGate::Run(gate, [&] { self->listening_.onPTTPress(source); });
    });
    provider->OnRelease([gate, self](const std::string& source) {
      CallbackGate::Run(gate, [&] { self->listening_.onPTTRelease(source); });
    });
  }
  p->resolution_.installCommandResolutionRouting();
  p->response_.installResponseHandling();
  p->system_.installSystemAssistantRouting();
  if (p->tts) {
    p->tts->SetRequestNormalizer([gate, self](TTSRequest request) {
      CallbackGate::Run(gate, [&] { request = self->currentTTSRequest(std::move(request)); });
      return request;
    });
  }
  return p;
}

CoreState::CoreState(base::Clock& clock)
    : clock(clock),
      stopCh(base::WithCancel(base::Context::Background())),
      outcomeNow([] { return std::chrono::system_clock::now(); }) {}

Pipeline::Pipeline(PrivateTag, base::Clock& clock) : CoreState(clock) {}

Pipeline::~Pipeline() {
  // No component callback runs past this point, so nothing below races with one.
  callbackGate->Close();
  if (runtimeFaultStop.joinable()) runtimeFaultStop.join();
  if (launched.load() && !stopped.load()) static_cast<void>(Stop());
  listening_.stopVisualizer();
  stopCh.cancel();
  wg.Wait();
  tasks.Wait();
}

void Pipeline::SetTelemetry(std::shared_ptr<TelemetryEmitter> emitter) {
  telemetry.store(std::move(emitter));
}

void Pipeline::SetGateway(std::shared_ptr<gateway::Client> client,
                          std::shared_ptr<gateway::LearnedRuleStore> store) {
  std::unique_lock lk(mu);
  gateway = std::move(client);
  ruleStore = std::move(store);
}

std::shared_ptr<gateway::Client> Pipeline::GetGateway() {
  std::shared_lock lk(mu);
  return gateway;
}

std::string Pipeline::GetGameID() {
  std::shared_lock lk(mu);
  return gameID;
}

void Pipeline::SetSniperPTTProvider(std::shared_ptr<PTTProvider> provider) {
  std::unique_lock lk(mu);
  sniperPtt = std::move(provider);
}

}  // namespace ombrel::engine
