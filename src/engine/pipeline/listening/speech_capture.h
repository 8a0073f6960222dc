// The hand-off from the voice-activity loop to the speech-event controller.
//
// Every recording produces, on the one speech-event queue (speechEventQueue under
// speechEventMu, woken through the one-slot speechEventCh):
//   1. exactly one speechEvent of kind kSpeechStarted, enqueued when the recording starts
//      (after the quick-react speech generation was counted), with an empty capture;
//   2. unless the pipeline stops first, exactly one speechEvent of kind kSpeechEnded carrying
//      the finished speechCapture (core/records.h), enqueued after finalizeSpeechCapture
//      emitted the final "ombrel:transcription".
// The queue never blocks and never drops; the controller empties all of it on each wake-up
// and handles the events in order.
//
// A finished capture carries:
//   result                 the better of the recogniser's final result and the last partial
//                          (chooseBetterTranscript), with the final result's confidence;
//   inputSource            "system_chat" (a system-chat capture was open at the start),
//                          "system_wake" (the system wake word, or the system key standing in
//                          for it), "system_ptt" / "profile" (the key that held the recording
//                          open, when nothing above applies), or empty (voice activation);
//   systemOwnerID          the system-chat owner of a "system_chat" capture;
//   authority              the fencing record pinned at the start (profile-scoped);
//   testGeneration,
//   testSessionToken       the test-mode generation and token at the start, else 0 / empty;
//   speechStartGeneration  quickReactSpeechGeneration after this start was counted;
//   processingStateRevision left 0 for the controller to fill when it enters "processing";
//   completedAt            the pipeline clock's time when the transcript became ready.
#pragma once

#include <string>

#include "engine/pipeline/core/records.h"

namespace ombrel::engine {

// The final result or the last partial, whichever is more complete: both trimmed, an empty one
// gives the other; when one (lower-cased) begins or ends with the other, the longer one wins
// (the final one when equally long); otherwise more words win, then more bytes, then the final.
std::string chooseBetterTranscript(const std::string& finalText, const std::string& partialText);

}  // namespace ombrel::engine
