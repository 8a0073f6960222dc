#include "app/onboarding/filler_qualification_service.h"

#include <nlohmann/json.hpp>

#include "engine/pipeline/pipeline.h"

namespace ombrel::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTransitionError = "filler qualification unavailable during owner transition";
constexpr const char* kListenerError = "filler qualification requires an admitted running listener";

// An absolute path from the variable, else empty.
fs::path envPath(const platform::EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty() || !fs::path(*v).is_absolute()) return {};
  return fs::path(*v);
}

nlohmann::json admissionJson(const engine::FillerQualificationAdmissionStatus& d) {
  return {{"result", d.Result}, {"reason", d.Reason}, {"requested", d.Requested},
          {"controllerConstructed", d.ControllerConstructed}};
}

}  // namespace

std::shared_ptr<FillerQualificationService> newFillerQualificationService(
    std::optional<fillerQualificationVoice> voice, const FillerQualificationLaunch& launch) {
  auto s = std::make_shared<FillerQualificationService>();
  s->hasVoice_ = voice.has_value();
  s->clock_ = launch.clock;
  s->account_ = launch.account;
  if (!launch.staging) return s;
  s->staging_ = true;
  const std::string runID = launch.env("OMBREL_WINDOWS_TEST_FILLER_QUALIFICATION_RUN_ID").value_or("");
  s->diagnostic_ = {.Result = "rejected", .Reason = "voice_unavailable", .Requested = !runID.empty()};
  if (!voice) return s;
  s->isDiagnostics_ = true;
  if (voice->diagnostics) *voice->diagnostics = s;
  if (runID.empty()) {
    s->diagnostic_.Result = s->diagnostic_.Reason = "not_requested";
    return s;
  }
  fillerQualificationAdmission a;
  a.runID = runID;
  a.home = envPath(launch.env, "HOME");
  if (a.home.empty()) {
    s->diagnostic_.Reason = "home_unavailable";
    return s;
  }
  // The system's user configuration folder, and the two the launcher pointed into the sandbox.
  a.appdata = envPath(launch.env, "XDG_CONFIG_HOME");
  a.config = a.appdata.empty() ? a.home / ".config" : a.appdata;
  a.local = envPath(launch.env, "XDG_DATA_HOME");
  if (!a.appdata.empty()) a.webview = a.appdata / "Ombrel.exe" / "EBWebView";
  if (auto reason = readOwnership(a, launch.clock->WallNow()); !reason.empty()) {
    s->diagnostic_.Reason = reason;
    return s;
  }
  s->admission_ = std::move(a);
  s->controller_ = std::make_shared<engine::FillerQualification>(runID, *launch.clock);
  s->diagnostic_ = {.Result = "admitted", .Reason = "admitted", .Requested = true, .ControllerConstructed = true};
  if (voice->admitted) *voice->admitted = s;
  s->watchAuthOwner();
  return s;
}

void FillerQualificationService::syncAuthOwnerLocked(uint64_t generation) {
  if (generation == authGeneration_) return;
  authGeneration_ = generation;
  ++ownerGeneration_;
  if (controller_) controller_->ResetOwner();
}

void FillerQualificationService::withOwnerLocked(const std::function<void()>& fn) {
  if (!account_.withHeld) {
    std::lock_guard lock(mu_);
    fn();
    return;
  }
  account_.withHeld([&](uint64_t generation) {
    std::lock_guard lock(mu_);
    syncAuthOwnerLocked(generation);
    fn();
  });
}

void FillerQualificationService::watchAuthOwner() {
  withOwnerLocked([] {});
  if (!account_.watch) return;
  std::weak_ptr<FillerQualificationService> weak = weak_from_this();
  std::function<void()> stop = account_.watch([weak] {
    if (auto self = weak.lock()) self->withOwnerLocked([] {});
  });
  std::lock_guard lock(mu_);
  stopWatchingAuth_ = std::move(stop);
}

bool FillerQualificationService::admittedOwnerLocked() {
  if (!controller_ || revoked_) return false;
  fillerQualificationAdmission again = admission_;
  std::string reason = readOwnership(again, clock_->WallNow());
  if (reason.empty() && !(again.ownership == admission_.ownership)) reason = "ownership_changed";
  if (reason.empty()) reason = again.identity.matches(admission_.identity);
  if (reason.empty()) return true;
  diagnostic_.Result = "revoked";
  diagnostic_.Reason = reason;
  revoked_ = true;
  controller_->Disarm();
  if (pipeline_) {
    pipeline_->SetFillerQualification(nullptr);
    pipeline_.reset();
  }
  return false;
}

bool FillerQualificationService::admit() {
  std::lock_guard lock(mu_);
  return admittedOwnerLocked();
}

void FillerQualificationService::setPipeline(std::shared_ptr<engine::Pipeline> pipeline) {
  std::lock_guard lock(mu_);
  ++ownerGeneration_;
  if (!controller_) return;
  if (pipeline_) {
    pipeline_->SetFillerQualification(nullptr);
    pipeline_.reset();
  } else {
    controller_->Disarm();
  }
  if (pipeline && admittedOwnerLocked()) {
    pipeline->SetFillerQualification(controller_);
    pipeline_ = std::move(pipeline);
  }
}

FillerQualificationService::Status FillerQualificationService::GetStatus() {
  Status out;
  [&] {
    if (!hasVoice_ || !controller_ || !admit()) return;
    withOwnerLocked([&] {
      if (!revoked_) out = controller_->Snapshot();
    });
  }();
  if (isDiagnostics_) out.Admission = diagnostic();
  return out;
}

std::pair<FillerQualificationService::Status, base::Error> FillerQualificationService::mutate(
    const std::string& op, const std::string& mode) {
  if (!hasVoice_ || !controller_) return {{}, base::Error::New(kTransitionError)};
  const uint64_t entry = ownerGeneration_.load();
  bool entered = false;
  withOwnerLocked([&] { entered = !revoked_ && ownerTransitions_ == 0 && ownerGeneration_.load() == entry; });
  if (!entered) return {{}, base::Error::New(kTransitionError)};
  if (!admit()) return {{}, base::Error::New(kListenerError)};
  std::pair<Status, base::Error> out;
  withOwnerLocked([&] {
    if (revoked_ || (op == "arm" && !pipeline_)) {
      out = {{}, base::Error::New(kListenerError)};
    } else if (ownerGeneration_.load() != entry || ownerTransitions_ > 0) {
      out = {{}, base::Error::New("filler qualification owner changed")};
    } else if (op == "disarm") {
      out = {controller_->Disarm(), {}};
    } else if (op == "release") {
      out = controller_->Release();
    } else if (op == "arm") {
      out = controller_->Arm(mode);
    } else {
      out = {{}, base::Error::New("filler qualification operation unavailable")};
    }
  });
  return out;
}

std::pair<FillerQualificationService::Status, base::Error> FillerQualificationService::Arm(const std::string& mode) {
  return mutate("arm", mode);
}
std::pair<FillerQualificationService::Status, base::Error> FillerQualificationService::Release() {
  return mutate("release", "");
}
std::pair<FillerQualificationService::Status, base::Error> FillerQualificationService::Disarm() {
  return mutate("disarm", "");
}

void FillerQualificationService::beginOwnerTransition() {
  if (!controller_) return;
  std::lock_guard lock(mu_);
  ++ownerGeneration_;
  ++ownerTransitions_;
  controller_->ResetOwner();
}

void FillerQualificationService::finishOwnerTransitionLocked() {
  if (!controller_) return;
  std::lock_guard lock(mu_);
  controller_->ResetOwner();
  if (ownerTransitions_ > 0) --ownerTransitions_;
}

void FillerQualificationService::revokeOwner() {
  beginOwnerTransition();
  std::function<void()> stop;
  {
    std::lock_guard lock(mu_);
    stop = std::move(stopWatchingAuth_);
    stopWatchingAuth_ = nullptr;
  }
  if (stop) stop();
}

std::optional<engine::FillerQualificationAdmissionStatus> FillerQualificationService::diagnostic() {
  if (!isDiagnostics_) return std::nullopt;
  std::lock_guard lock(mu_);
  return diagnostic_;
}

bool FillerQualificationService::Available() { return GetStatus().Available; }

nlohmann::json FillerQualificationService::StatusWithoutAdmission() {
  Status s = GetStatus();
  s.Admission.reset();
  return engine::FillerQualificationStatusJson(s);
}

std::optional<nlohmann::json> FillerQualificationService::admissionSnapshot() {
  auto d = diagnostic();
  if (!d) return std::nullopt;
  return admissionJson(*d);
}

}  // namespace ombrel::app
