// The filler-qualification harness: on a real command, holds the resolver's answer at a gate
// until the operator releases it at the moment the armed mode is about (before the filler,
// during its synthesis, while it is heard), and keeps a numbered log of what the command, its
// filler and its reply speech did. Only processes with an admitted run have one; every
// pipeline-side call on a closed, replaced or absent lease does nothing.
//
// One mutex guards the harness, its lease and every per-speech record; the two waits (the
// answer gate and the synthesis hold) wait without it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/filler_qualification_synthesis.h"

namespace ombrel::engine {

struct FillerQualificationAdmissionStatus {
  std::string Result{};                // "result"
  std::string Reason{};                // "reason"
  bool Requested = false;              // "requested"
  bool ControllerConstructed = false;  // "controllerConstructed"
};

struct FillerQualificationEvent {
  uint64_t Sequence = 0;   // "sequence"
  base::WallTime At{};     // "at", RFC 3339 UTC
  std::string CommandID{}; // "commandId", left out when empty
  std::string SpeechID{};  // "speechId", left out when empty
  std::string Role{};      // "role", left out when empty
  uint64_t Generation = 0; // "generation", left out when 0
  std::string Phase{};     // "phase"
  std::string Reason{};    // "reason", left out when empty
};

struct FillerQualificationStatus {
  bool Available = false;                   // "available"
  bool CanRelease = false;                  // "canRelease"
  std::string RunID{};                      // "runId", left out when empty
  std::string Mode{};                       // "mode", left out when empty
  std::string State{};                      // "state"
  std::string CommandID{};                  // "commandId", left out when empty
  std::string SpeechID{};                   // "speechId", left out when empty
  std::string Phase{};                      // "phase", left out when empty
  std::vector<FillerQualificationEvent> Events{};  // "events", never left out
  std::optional<FillerQualificationAdmissionStatus> Admission{};  // "admission"
};

nlohmann::json FillerQualificationStatusJson(const FillerQualificationStatus& status);

class FillerQualification;
struct fillerQualificationSpeech;

// One armed run. Its fields are guarded by the owning harness's mutex.
struct fillerQualificationLease : std::enable_shared_from_this<fillerQualificationLease> {
  std::weak_ptr<FillerQualification> owner;
  std::string mode;
  std::string commandID;
  std::string replacementID;
  bool replacementTerminal = false;
  base::Timer timer;
  bool expired = false, closed = false, released = false, answerReady = false,
       synthesisHeld = false, pcmStarted = false, fillerStarted = false, fillerFinished = false,
       terminal = false;
  std::string cancelReason;
  uint64_t lastSpeechGeneration = 0;

  void record(const std::string& phase, const std::string& reason = "");
  bool usable(const std::string& commandID);
  // The answer gate: holds until the operator's release, the lease's end or ctx's end.
  base::Error answer(const base::Context& ctx);
  void finishResolve(const base::Error& err);
  // The record of one playback of the bound command (or its replacement), or none.
  std::shared_ptr<fillerQualificationSpeech> speech(uint64_t generation, bool isFiller,
                                                    const std::string& commandID);
};

// One playback of a bound command.
struct fillerQualificationSpeech {
  std::shared_ptr<fillerQualificationLease> lease;
  std::string commandID;
  std::string id;    // "speech-" and the generation
  std::string role;  // "filler" or "final"
  uint64_t generation = 0;
  bool started = false, finished = false;  // guarded by the harness's mutex

  void record(const std::string& phase, const std::string& reason = "");
  // How the speech ended: cancelled, failed (no audible start) or finished naturally.
  void finish(const base::Context& ctx, const base::Error& err);
};

class FillerQualification : public std::enable_shared_from_this<FillerQualification> {
 public:
  static constexpr size_t kMaxEvents = 128;
  static constexpr std::chrono::seconds kLeaseLifetime{120};

  FillerQualification(std::string runID, base::Clock& clock);

  // --- Operator side ---
  std::pair<FillerQualificationStatus, base::Error> Arm(const std::string& mode);
  std::pair<FillerQualificationStatus, base::Error> Release();
  FillerQualificationStatus Disarm();
  void ResetOwner();
  FillerQualificationStatus Snapshot();

  // --- Pipeline side ---
  std::shared_ptr<fillerQualificationLease> bind(const std::string& commandID);
  std::shared_ptr<fillerQualificationLease> current(const std::string& commandID);
  std::shared_ptr<fillerQualificationLease> successor(const std::string& commandID);
  void interrupt(const std::string& reason);
  void terminal(const std::string& commandID, const std::string& outcome);
  // The pipeline installs another harness: this one lets its run go.
  void detach();

 private:
  friend struct fillerQualificationLease;
  friend struct fillerQualificationSpeech;
  friend class FillerQualificationSynthesis;

  bool leaseCurrentLocked(const std::shared_ptr<fillerQualificationLease>& lease) const {
    return lease && lease_ == lease;
  }
  void recordLocked(const std::string& commandID, const std::string& speechID,
                    const std::string& role, uint64_t generation, const std::string& phase,
                    const std::string& reason);
  FillerQualificationStatus snapshotLocked() const;
  bool releaseTestLocked() const;
  void completionTestLocked();
  void closeLeaseLocked();
  void closeIfCancelledLocked();
  void disarmLocked();
  void expire(const std::shared_ptr<fillerQualificationLease>& lease);

  base::Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;  // released, closed
  FillerQualificationStatus status_;
  std::shared_ptr<fillerQualificationLease> lease_;
  uint64_t sequence_ = 0;
};

std::shared_ptr<FillerQualification> NewFillerQualification(
    const std::string& runID, base::Clock& clock = base::SystemClock());

// The speech loop attaches a playback's per-speech record to its context.
void attachFillerQualificationSpeech(const base::Context& ctx,
                                     const std::shared_ptr<fillerQualificationSpeech>& speech);

// The fixed sentence a bound command's filler speaks.
extern const char kFillerQualificationSentence[];

}  // namespace ombrel::engine
