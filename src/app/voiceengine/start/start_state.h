// The running engine as the voice engine service holds it, and what one engine start builds
// and keeps beside it: the state records of the start sequence, its steps and rollback.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/profiles/profile.h"
#include "app/voiceengine/start/component_factories.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/client.h"
#include "engine/pipeline/pipeline.h"
#include "engine/tts/cache/variant_refresher.h"

namespace ombrel::resolver {
class CacheStore;
class FastTrackResolver;
}

namespace ombrel::app {

class SpeechAssembly;

// The engine runtime, guarded by mu: the running pipeline and the components of the last
// start that the service reaches without it.
struct EngineRuntimeState {
  std::mutex mu;
  std::shared_ptr<engine::Pipeline> pipeline;
  std::atomic<std::shared_ptr<engine::Pipeline>> publishedPipeline;
  std::shared_ptr<engine::Resolver> resolver;
  std::shared_ptr<engine::PTTProvider> pttManager, systemPttManager, sniperPttManager;
  std::shared_ptr<engine::VJoyController> vjoy;
  std::shared_ptr<engine::TTSEngine> activeTTSEngine;  // read without mu: use activeTTS()
  std::string activeVoiceID;
  std::string activeSTTModel, activeSTTLanguage;
  // The microphone the user chose last, kept when the engine could not start on it: the next
  // start uses it unless the start names one itself.
  std::string chosenCaptureDevice;
  bool muted = false;
  // Set by the engine start for the profile runtime's sequences and vJoy cloaking.
  std::shared_ptr<engine::HidHideService> hidhide;
  std::shared_ptr<engine::CommandExecutor> seqCommandExecutor;
};

// What one start builds beside the engine runtime, and the seams of the start.
struct StartState {
  // Guarded by mu.
  std::shared_ptr<resolver::CacheStore> cacheStore;
  std::shared_ptr<resolver::FastTrackResolver> fastTrackResolver;  // the same object as resolver
  // Unset: made on first use (startComponentFactories, startSpeechAssembly).
  std::optional<ComponentFactories> componentFactories;
  std::shared_ptr<SpeechAssembly> speechAssembly;
  // A leaf: startSpeechAssembly makes the assembly once under it, since previews build their
  // engines through it from the UI's threads while a start may hold mu.
  std::mutex speechAssemblyMu;
  // Seams of the start, the machine's own when unset.
  // The Piper program for a voice folder (empty when there is none); unset: beside the program.
  std::function<std::filesystem::path(const std::filesystem::path&)> piperExe;
  std::function<base::Result<std::shared_ptr<engine::VJoyController>>()> newVJoyController;
  std::function<base::Result<std::shared_ptr<platform::InputSynth>>()> newInputSynth;
  std::function<std::shared_ptr<engine::HidHideService>()> newHidHide;
  // Applies the active profile to the new pipeline; unset: applyProfileToPipelineLocked.
  std::function<base::Error(const std::optional<Profile>&)> applyStartProfileLocked;
  // Where the pipeline's system-chat lines go; none: the pipeline keeps them to itself.
  std::shared_ptr<engine::SystemChatSink> systemChatSink;
  // One audio cache and one speech-variant refresher per service: the cache is made by the
  // first start and kept, the refresher runs from a start until the next stop (or reset).
  std::shared_ptr<engine::AudioCache> audioCache;
  std::unique_ptr<tts::VariantRefresher> variantRefresher;
  std::function<void()> variantRefresherCancel;
  // Alternative wordings of one reply from the gateway; unset: fetchBackgroundTTSVariants.
  std::function<base::Result<tts::VariantRefreshResult>(std::shared_ptr<gateway::Client>, const base::Context&,
                                                        const std::string& text, const std::string& voiceID,
                                                        const std::string& personalityID, const std::string& locale)>
      backgroundVariantFetch;
};

}  // namespace ombrel::app
