// FillerQualificationService: whether the engine's filler-qualification harness may exist in
// this run, its installation on the running pipeline, and the guard around every operator
// operation on it. Only a staging build launched into a proven tester sandbox (see
// filler_qualification_ownership.h) under OMBREL_WINDOWS_TEST_FILLER_QUALIFICATION_RUN_ID is
// admitted; the proof is checked again before every status read, operation and installation,
// and the first failure withdraws the admission for the rest of the run.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "app/onboarding/filler_qualification_ownership.h"
#include "app/voiceengine/collaborators.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"
#include "platform/folders/folders.h"

namespace ombrel::app {

// What the service follows of the account: fn runs with the account service's read lock held
// and its authority generation read in that hold; watch registers a callback for every
// account-state change and returns its unsubscribe function.
struct fillerQualificationAccount {
  std::function<void(const std::function<void(uint64_t authorityGeneration)>& fn)> withHeld;
  std::function<std::function<void()>(std::function<void()> changed)> watch;
};

struct FillerQualificationLaunch {
  bool staging = false;        // both built-in endpoints are the staging API's
  platform::EnvLookup env;     // the process environment
  base::Clock* clock = nullptr;
  fillerQualificationAccount account{};  // unset: no account service to follow
};

// Where the voice engine service takes the service (its two harness slots).
struct fillerQualificationVoice {
  std::shared_ptr<engineFillerQualification>* diagnostics = nullptr;
  std::shared_ptr<engineFillerQualification>* admitted = nullptr;
};

class FillerQualificationService final : public engineFillerQualification,
                                         public std::enable_shared_from_this<FillerQualificationService> {
 public:
  using Status = engine::FillerQualificationStatus;

  Status GetStatus();
  std::pair<Status, base::Error> Arm(const std::string& mode);
  std::pair<Status, base::Error> Release();
  std::pair<Status, base::Error> Disarm();

  // engineFillerQualification
  void setPipeline(std::shared_ptr<engine::Pipeline> pipeline) override;
  bool Available() override;
  nlohmann::json StatusWithoutAdmission() override;
  std::optional<nlohmann::json> admissionSnapshot() override;
  void beginOwnerTransition() override;
  void finishOwnerTransitionLocked() override;
  // Shutdown's first step: a transition that never ends.
  void revokeOwner();

  std::optional<engine::FillerQualificationAdmissionStatus> diagnostic();

 private:
  friend std::shared_ptr<FillerQualificationService> newFillerQualificationService(
      std::optional<fillerQualificationVoice>, const FillerQualificationLaunch&);

  bool admittedOwnerLocked();
  bool admit();
  // fn runs under the account's read lock (when there is an account) and mu_, after the
  // account's authority generation was synced.
  void withOwnerLocked(const std::function<void()>& fn);
  void syncAuthOwnerLocked(uint64_t authorityGeneration);
  void watchAuthOwner();
  std::pair<Status, base::Error> mutate(const std::string& op, const std::string& mode);

  bool hasVoice_ = false, staging_ = false, isDiagnostics_ = false;
  base::Clock* clock_ = nullptr;
  std::mutex mu_;
  std::shared_ptr<engine::FillerQualification> controller_;
  fillerQualificationAdmission admission_;
  engine::FillerQualificationAdmissionStatus diagnostic_;
  bool revoked_ = false;
  std::shared_ptr<engine::Pipeline> pipeline_;
  std::atomic<uint64_t> ownerGeneration_{0};
  int ownerTransitions_ = 0;
  fillerQualificationAccount account_;
  uint64_t authGeneration_ = 0;              // under mu_
  std::function<void()> stopWatchingAuth_;  // under mu_
};

// The admission. Without a voice engine service (nullopt) the service stays unavailable.
std::shared_ptr<FillerQualificationService> newFillerQualificationService(
    std::optional<fillerQualificationVoice> voice, const FillerQualificationLaunch& launch);

}  // namespace ombrel::app
