#include <nlohmann/json.hpp>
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
  p->speechInput_.capture = std::move(capture);
  p->speechInput_.vad = std::move(vad);
  p->speechInput_.stt = std::move(stt);
  p->speechInput_.kws = std::move(kws);
  p->speechInput_.ptt = std::move(ptt);
  p->speechInput_.systemPtt = std::move(systemPtt);
  p->components_.resolver = std::move(resolver);
  p->components_.executor = std::move(executor);
  p->components_.vjoy = std::move(vjoy);
  p->components_.tts = std::move(tts);
  p->components_.logger = std::move(logger);
  p->ctx_.emitEvent = emitEvent ? std::move(emitEvent)
                                : EmitEventFunc([](const std::string&, const nlohmann::json&) {});
  p->system_.setAppWindowHandlers(std::move(onShowApp), std::move(onHideApp));

  // Components may call these after the pipeline is gone; the gate turns such calls away.
  Pipeline* self = p.get();
  std::shared_ptr<CallbackGate> gate = p->run_.callbackGate;
  for (const auto& provider : {p->speechInput_.ptt, p->speechInput_.systemPtt}) {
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
  if (p->components_.tts) {
    p->components_.tts->SetRequestNormalizer([gate, self](TTSRequest request) {
      CallbackGate::Run(gate,
                        [&] { request = self->speech_.currentTTSRequest(std::move(request)); });
      return request;
    });
  }
  return p;
}

PipelineContext::PipelineContext(base::Clock& clock) : PipelineRuntime(clock) {}

PipelineRuntime::PipelineRuntime(base::Clock& clock)
    : clock(clock), outcomeNow([] { return std::chrono::system_clock::now(); }) {}

Pipeline::Pipeline(PrivateTag, base::Clock& clock) : ctx_(clock) { wire(); }

void Pipeline::wire() {
  core_.wire(listening_, resolution_, response_, speech_, streaming_);
  listening_.wire(resolution_, response_, speech_, system_);
  resolution_.wire(listening_, response_, speech_, streaming_);
  streaming_.wire(listening_, resolution_, response_, speech_);
  response_.wire(listening_, resolution_, speech_, streaming_);
  speech_.wire(listening_, resolution_);
  system_.wire(listening_, resolution_, response_, speech_, streaming_);
}

Pipeline::~Pipeline() { core_.closeForDestruction(); }

void Pipeline::SetTelemetry(std::shared_ptr<TelemetryEmitter> emitter) {
  core_.SetTelemetry(std::move(emitter));
}

void Pipeline::SetGateway(std::shared_ptr<gateway::Client> client,
                          std::shared_ptr<gateway::LearnedRuleStore> store) {
  std::unique_lock lk(locks_.mu);
  components_.gateway = std::move(client);
  components_.ruleStore = std::move(store);
}

std::shared_ptr<gateway::Client> Pipeline::GetGateway() { return core_.GetGateway(); }

std::string Pipeline::GetGameID() {
  std::shared_lock lk(locks_.mu);
  return ctx_.gameID;
}

void Pipeline::SetSniperPTTProvider(std::shared_ptr<PTTProvider> provider) {
  core_.SetSniperPTTProvider(std::move(provider));
}

}  // namespace ombrel::engine
