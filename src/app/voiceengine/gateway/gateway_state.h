// The service's AI-gateway client, an object that owns it, and the state record of the
// streaming-status monitor.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/errors/error.h"
#include "engine/gateway/client.h"

namespace ombrel::app {

// The service's gateway client and the base URL it was made for, under its own lock (a leaf;
// starts and resets set it under the service's mu).
class GatewayClientSlot {
 public:
  using Maker = std::function<base::Result<std::shared_ptr<gateway::Client>>()>;
  // The client for url: the one held when it was made for url (or for no URL in particular),
  // else the one make builds, kept for url. Check and replacement are one step under the lock,
  // so concurrent callers get the held client or the one new client, never two; make runs
  // under the lock, and its error changes nothing.
  base::Result<std::shared_ptr<gateway::Client>> ensure(const std::string& url, const Maker& make) {
    std::lock_guard lk(mu_);
    if (client_ && (baseURL_.empty() || baseURL_ == url)) return client_;
    std::shared_ptr<gateway::Client> made = TRY(make());
    client_ = made;
    baseURL_ = url;
    return made;
  }
  void set(std::shared_ptr<gateway::Client> client, std::string baseURL) {
    std::lock_guard lk(mu_);
    client_ = std::move(client);
    baseURL_ = std::move(baseURL);
  }
  std::shared_ptr<gateway::Client> current() {
    std::lock_guard lk(mu_);
    return client_;
  }
  std::string baseURL() {
    std::lock_guard lk(mu_);
    return baseURL_;
  }
  // Runs fn under the slot's lock: what is made lazily beside the client shares it.
  template <typename F>
  auto locked(F&& fn) {
    std::lock_guard lk(mu_);
    return fn();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<gateway::Client> client_;
  std::string baseURL_;
};

struct StreamingStatusState {
  // Ends the running monitor; guarded by mu.
  std::function<void()> streamingMonitorCancel;
  // The streaming monitor's pace.
  std::chrono::nanoseconds streamingStatusInterval = std::chrono::seconds(60);
  std::chrono::nanoseconds streamingFeaturesInterval = std::chrono::seconds(180);
  std::chrono::nanoseconds streamingFeaturesFetchLimit = std::chrono::seconds(5);
};

}  // namespace ombrel::app
