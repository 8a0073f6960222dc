// A signed-in account that tests switch at will, a recording event emitter, and the service
// over a temporary configuration folder.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/actionlog/action_log_service.h"
#include "base/time/fake_clock.h"
#include "testing/test_support.h"

namespace ombrel::app::testing_actionlog {

struct FakeAccount final : ActionLogAccount {
  std::mutex mu;
  AuthState state{"authenticated", "alice", "alice@example.com", "Alice"};
  std::string tokenUser;
  std::optional<ActionLogPersistedSession> persisted;

  void SignIn(std::string id) {
    std::lock_guard lk(mu);
    state = AuthState{"authenticated", std::move(id), "", ""};
  }
  AuthState GetAuthState() override {
    std::lock_guard lk(mu);
    return state;
  }
  std::string GetUserID() override { return ""; }
  std::string SessionTokenUserID() override { return tokenUser; }
  std::optional<ActionLogPersistedSession> PersistedSession() override { return persisted; }
};

struct RecordingEmitter final : EventEmitter {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  void Emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lk(mu);
    events.emplace_back(name, payload);
  }
  std::vector<std::string> Names() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.first);
    return out;
  }
  void Clear() {
    std::lock_guard lk(mu);
    events.clear();
  }
};

inline engine::ActionLogEntry Command(std::string id, std::string source = "manual", bool success = true) {
  engine::ActionLogEntry e;
  e.ID = std::move(id);
  e.Phrase = "Open the Map";
  e.Source = std::move(source);
  e.Success = success;
  e.LatencyMs = 40;
  return e;
}

inline engine::ActionLogEntry Visual(std::string id, std::string kind, std::string owner) {
  engine::ActionLogEntry e;
  e.ID = std::move(id);
  e.Kind = std::move(kind);
  e.OwnerID = std::move(owner);
  e.Success = true;
  return e;
}

class ActionLogTest : public ::testing::Test {
 protected:
  // 2024-03-05 12:00 UTC; the tests run with TZ=UTC so "today" is that date.
  ActionLogTest() : clock(std::chrono::system_clock::from_time_t(1709640000)) { setenv("TZ", "UTC", 1); tzset(); }

  std::unique_ptr<ActionLogService> NewService(bool scoped = true) {
    auto s = std::make_unique<ActionLogService>(ActionLogOptions{dir.path(), &clock, nullptr});
    if (scoped) s->SetAuthService(account);
    return s;
  }

  ombrel::testing::TempDir dir;
  base::FakeClock clock;
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
  std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
};

}  // namespace ombrel::app::testing_actionlog
