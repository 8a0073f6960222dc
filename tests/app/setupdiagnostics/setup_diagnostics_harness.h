// Setup diagnostics over the real account service and the fake product API: the status PUT is
// answered here, can be held back, and its reply can be chosen.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/auth/auth_harness.h"
#include "app/setupdiagnostics/service.h"

namespace ombrel::app::testing {

class SetupDiagnosticsHarness : public AuthHarness {
 protected:
  void SetUp() override {
    api_.SetOverride([this](const httplib::Request& q, httplib::Response& r) {
      if (q.path != kSetupDiagnosticsStatusPath) return false;
      std::unique_lock lk(mu_);
      if (held_ > 0) {
        --held_;
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return released_; });
        --waiting_;
      }
      r.status = status_;
      r.set_content(reply_, "application/json");
      return true;
    });
  }
  void TearDown() override {
    Release();
    diag_.reset();
    service_.reset();
    api_.SetOverride({});
  }

  // The next n status requests wait until Release.
  void HoldPuts(int n) {
    std::lock_guard lk(mu_);
    held_ = n;
    released_ = false;
  }
  // Blocks (real time, up to 10 s) until a held request is waiting.
  bool WaitForHeldPut() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return waiting_ > 0; });
  }
  void Release() {
    std::lock_guard lk(mu_);
    held_ = 0;
    released_ = true;
    cv_.notify_all();
  }
  void Reply(int status, std::string body) {
    std::lock_guard lk(mu_);
    status_ = status;
    reply_ = std::move(body);
  }

  SetupDiagnosticsOptions DiagOptions() {
    SetupDiagnosticsOptions o;
    o.clock = &clock_;
    o.version = "0.46.25";
    return o;
  }
  // Over the running account service, sharing allowed by the gate unless told otherwise.
  SetupDiagnosticsService& Diagnostics(SetupDiagnosticsOptions o) {
    diag_.reset();
    diag_ = NewSetupDiagnosticsService(*service_, std::move(o));
    diag_->setUsageAllowed([this] { return allowed_.load(); });
    return *diag_;
  }
  SetupDiagnosticsService& Diagnostics() { return Diagnostics(DiagOptions()); }
  // Signed in as user-1 with sharing on at epoch 7.
  SetupDiagnosticsService& Sharing() {
    SignedIn();
    SetupDiagnosticsService& d = Diagnostics();
    d.applyPreference({true, 7, 2, "granted"});
    return d;
  }

  std::vector<SeenRequest> Puts() { return api_.RequestsTo(std::string(kSetupDiagnosticsStatusPath)); }
  bool WaitForPuts(size_t n) { return api_.WaitForRequests(std::string(kSetupDiagnosticsStatusPath), n); }
  // An "account" report held at the server and a report of stage waiting behind it.
  bool OneOnItsWayOneWaiting(SetupDiagnosticsService& d, const std::string& stage) {
    HoldPuts(1);
    d.recordStatus("user-1", "account", "none");
    if (!WaitForHeldPut()) return false;
    d.recordStatus("user-1", stage, stage == "readiness" ? "readiness_failed" : "none");
    return d.pending().has_value();
  }
  // The sender has nothing left: it ends or sends what it took.
  bool SenderIdle() {
    return Eventually([&] { return !diag_->pending(); });
  }

  std::atomic<bool> allowed_{true};
  std::unique_ptr<SetupDiagnosticsService> diag_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  int waiting_ = 0;
  bool released_ = true;
  int status_ = 200;
  std::string reply_ = R"({"accepted":true})";
};

}  // namespace ombrel::app::testing
