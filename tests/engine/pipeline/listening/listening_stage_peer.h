// The listening stage's one test seam: the state of its own that the pipeline's test peers
// look into or set, and its steps they drive, each under the name it has in the stage.
#pragma once

#include "engine/pipeline/listening/listening_stage.h"
#include "engine/pipeline/stage_seam.h"

namespace ombrel::engine {

class ListeningStageTestPeer {
 public:
  // State, under the locks the stage itself takes for it.
  OMBREL_SEAM_STATE(ListeningStage, captureHistory)
  OMBREL_SEAM_STATE(ListeningStage, kwsActivated)
  OMBREL_SEAM_STATE(ListeningStage, kwsActivatedCh)
  OMBREL_SEAM_STATE(ListeningStage, kwsActive)
  OMBREL_SEAM_STATE(ListeningStage, kwsLastKeyword)
  OMBREL_SEAM_STATE(ListeningStage, micMuted)
  OMBREL_SEAM_STATE(ListeningStage, partialText)
  OMBREL_SEAM_STATE(ListeningStage, profilePTTEnabled)
  OMBREL_SEAM_STATE(ListeningStage, profilePTTLastRelease)
  OMBREL_SEAM_STATE(ListeningStage, profilePTTReleaseDelay)
  OMBREL_SEAM_STATE(ListeningStage, profileWakeWord)
  OMBREL_SEAM_STATE(ListeningStage, pttDoublePressActive)
  OMBREL_SEAM_STATE(ListeningStage, pttFinalizeCh)
  OMBREL_SEAM_STATE(ListeningStage, pttMu)
  OMBREL_SEAM_STATE(ListeningStage, pttSecondPressAt)
  OMBREL_SEAM_STATE(ListeningStage, pttSource)
  OMBREL_SEAM_STATE(ListeningStage, samplesCh)
  OMBREL_SEAM_STATE(ListeningStage, sniperContextArmed)
  OMBREL_SEAM_STATE(ListeningStage, sniperContextFollowUp)
  OMBREL_SEAM_STATE(ListeningStage, sniperContextPending)
  OMBREL_SEAM_STATE(ListeningStage, sniperContextSubmit)
  OMBREL_SEAM_STATE(ListeningStage, sniperPromptPTTPressed)
  OMBREL_SEAM_STATE(ListeningStage, speechEventMu)
  OMBREL_SEAM_STATE(ListeningStage, speechEventQueue)
  OMBREL_SEAM_STATE(ListeningStage, systemChatCapture)
  OMBREL_SEAM_STATE(ListeningStage, systemChatCaptureOwnerID)
  OMBREL_SEAM_STATE(ListeningStage, systemChatRecording)
  OMBREL_SEAM_STATE(ListeningStage, systemPTTEnabled)
  OMBREL_SEAM_STATE(ListeningStage, systemWakeWord)
  OMBREL_SEAM_STATE(ListeningStage, testGeneration)
  OMBREL_SEAM_STATE(ListeningStage, testModeActive)
  OMBREL_SEAM_STATE(ListeningStage, testModeProfileID)
  OMBREL_SEAM_STATE(ListeningStage, testResultConsumed)
  OMBREL_SEAM_STATE(ListeningStage, testSessionToken)
  OMBREL_SEAM_STATE(ListeningStage, transcriptReadyAt)
  OMBREL_SEAM_STATE(ListeningStage, ttsPlaying)
  OMBREL_SEAM_STATE(ListeningStage, vadRuntime)
  OMBREL_SEAM_STATE(ListeningStage, visualizerActive)
  OMBREL_SEAM_STATE(ListeningStage, vizFeeder)
  OMBREL_SEAM_STATE(ListeningStage, vizMu)
  OMBREL_SEAM_STATE(ListeningStage, vizSampleBuf)
  OMBREL_SEAM_STATE(ListeningStage, wakeWordFollowUpUntil)

  // Steps.
  OMBREL_SEAM_STEP(ListeningStage, captureSniperContextIfArmed)
  OMBREL_SEAM_STEP(ListeningStage, clearSniperContextForRelease)
  OMBREL_SEAM_STEP(ListeningStage, enqueueSpeechEvent)
  OMBREL_SEAM_STEP(ListeningStage, handleForcedPTTFinalize)
  OMBREL_SEAM_STEP(ListeningStage, handlePipelineSpeechEnd)
  OMBREL_SEAM_STEP(ListeningStage, handlePipelineSpeechStart)
  OMBREL_SEAM_STEP(ListeningStage, handleVADSampleChunk)
  OMBREL_SEAM_STEP(ListeningStage, notifySpeechStart)
  OMBREL_SEAM_STEP(ListeningStage, onAudioSamples)
  OMBREL_SEAM_STEP(ListeningStage, onboardingCaptureActive)
  OMBREL_SEAM_STEP(ListeningStage, resetVADWakeWordState)
  OMBREL_SEAM_STEP(ListeningStage, routeOnboardingCapture)
  OMBREL_SEAM_STEP(ListeningStage, routeSequenceConfirmation)
  OMBREL_SEAM_STEP(ListeningStage, routeTestCommand)
  OMBREL_SEAM_STEP(ListeningStage, speechCaptureMetadata)
};

}  // namespace ombrel::engine
