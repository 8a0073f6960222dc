// Fakes of what the usage-statistics gate works with: the account service (its snapshots, the
// product API's preference answers, which a test can hold back or fail), the UI's event sink and
// setup diagnostics.
#pragma once

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "app/auth/fake_product_api.h"
#include "app/usagestatistics/service.h"

namespace ombrel::app::gatefakes {

using Authority = std::shared_ptr<const productAnalyticsAuthAuthority>;

class FakeAccount final : public UsageStatisticsAccount {
 public:
  explicit FakeAccount(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Authority authority() override {
    std::lock_guard lk(mu);
    return current;
  }
  authSessionOrigin currentSessionOrigin() override { return {"session-token", 1, false}; }
  bool sessionOriginMatches(const authSessionOrigin&) override { return true; }
  base::Result<std::string> apiRequestWithContext(const base::Context&, std::string_view method, std::string_view path,
                                                  const std::optional<std::string>& body, std::string_view) override {
    while (holdAnswers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lk(mu);
    seen.push_back(std::string(method) + " " + std::string(path) + " " + body.value_or(""));
    if (apiDown) return base::Fail(base::Error::New("connection refused"));
    if (method == "GET") return getAnswer;
    return putAnswer;
  }
  Unsubscribe addAuthStateListener(authStateListener l) override {
    std::lock_guard lk(mu);
    listener = std::move(l);
    return [] {};
  }
  std::string apiBaseURL() override { return "https://api.example"; }
  std::filesystem::path configDir() override { return dir_; }

  void SignIn(const std::string& owner) {
    authStateListener l;
    {
      std::lock_guard lk(mu);
      current = std::make_shared<const productAnalyticsAuthAuthority>(
          productAnalyticsAuthAuthority{true, false, owner, ++generation});
      l = listener;
    }
    if (l) l({}, {});
  }

  // Signed in when the next gate starts, as a restored session is: no gate is told.
  void Restore(const std::string& owner) {
    std::lock_guard lk(mu);
    current = std::make_shared<const productAnalyticsAuthAuthority>(
        productAnalyticsAuthAuthority{true, false, owner, ++generation});
  }

  // A token refresh: a new session generation of the same owner, which the account service
  // publishes without telling its listeners (the account state is unchanged).
  void RefreshToken() {
    std::lock_guard lk(mu);
    auto next = *current;
    next.generation = ++generation;
    current = std::make_shared<const productAnalyticsAuthAuthority>(next);
  }

  // Still loading: the owner is not known yet.
  void Loading() {
    std::lock_guard lk(mu);
    current = std::make_shared<const productAnalyticsAuthAuthority>(
        productAnalyticsAuthAuthority{false, false, "pending", ++generation});
  }

  std::atomic<bool> holdAnswers{false};
  std::atomic<bool> apiDown{false};
  std::mutex mu;
  Authority current = std::make_shared<const productAnalyticsAuthAuthority>(
      productAnalyticsAuthAuthority{true, false, "guest", 0});
  uint64_t generation = 0;
  authStateListener listener;
  std::vector<std::string> seen;
  std::string getAnswer =
      R"({"decision":"accepted","enabled":true,"epoch":7,"disclosure_version":1,"can_import_guest":false,)"
      R"("setup":{"enabled":true,"epoch":3,"disclosure_version":1,"state":"on"}})";
  std::string putAnswer = getAnswer;

 private:
  std::filesystem::path dir_;
};

class RecordingEmitter final : public EventEmitter {
 public:
  void Emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lk(mu);
    events.emplace_back(std::string(name), nlohmann::json::parse(payload));
  }
  std::vector<std::pair<std::string, nlohmann::json>> Events() {
    std::lock_guard lk(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

class RecordingSetup final : public SetupDiagnosticsControl {
 public:
  void setUsageAllowed(std::function<bool()> a) override { allowed = std::move(a); }
  void applyPreference(const SetupDiagnosticsPreference& p) override { applied.push_back(p); }
  void applyRefreshedPreference(const SetupDiagnosticsPreference& p) override { applied.push_back(p); }
  void stopSharing() override { ++stops; }
  void recordStatus(const std::string&, const std::string&, const std::string&) override {}
  std::function<bool()> allowed;
  std::vector<SetupDiagnosticsPreference> applied;
  std::atomic<int> stops{0};
};

// Anonymous statistics that keeps nothing; onResume runs inside the gate's switch-on, after
// product analytics is switched on and before the session is counted.
class HookedAnonymous final : public AnonymousStatisticsProducer {
 public:
  void setUsageAllowed(std::function<bool()>) override {}
  base::Error ApplyPreference(const std::string&) override { return {}; }
  base::Error resumeAccepted(const std::string&) override {
    if (auto hook = std::exchange(onResume, nullptr)) hook();
    return {};
  }
  void stopUsageMemory() override {}
  void holdUsageMemory() override {}
  std::function<void()> onResume;  // once
};

// The product API's statistical policy (consent required); its collector answers with
// collectorStatus().
inline void ServeStatisticalPolicy(testing::FakeProductApi& api, std::function<int()> collectorStatus) {
  api.SetOverride([collectorStatus = std::move(collectorStatus)](const httplib::Request& q, httplib::Response& r) {
    if (q.path == "/v1/analytics/policy") {
      r.status = 200;
      r.set_content(R"({"mode":"consent_required","statistical_analytics_available":true,)"
                    R"("statistical_analytics_default_enabled":false})",
                    "application/json");
      return true;
    }
    if (q.path == "/v1/analytics/events") {
      r.status = collectorStatus();
      return true;
    }
    return false;
  });
}

}  // namespace ombrel::app::gatefakes
