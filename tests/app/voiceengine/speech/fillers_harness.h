// What the tests of generated fillers, speech variants and the capture modes share: a signed-in
// account, stored profiles with one active, and a published pipeline running a profile.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/voiceengine/gateway/engine_account.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "engine/records/profile_configuration.h"

namespace ombrel::app::vetest {

class FakeEngineAccount final : public engineAccount {
 public:
  AuthState GetAuthState() override {
    std::lock_guard lk(mu);
    return state;
  }
  std::string AccessToken() override {
    std::lock_guard lk(mu);
    return token;
  }
  authSessionOrigin currentSessionOrigin() override {
    std::lock_guard lk(mu);
    return {sessionToken, generation, false};
  }
  bool sessionOriginMatches(const authSessionOrigin& origin) override {
    std::lock_guard lk(mu);
    return origin.token == sessionToken && origin.generation == generation;
  }
  void SignIn(const std::string& user) {
    std::lock_guard lk(mu);
    state = {"authenticated", user, user + "@example.test", ""};
    token = "api-token-" + user;
    sessionToken = "session-token-" + user;
    ++generation;
  }
  void SignOut() {
    std::lock_guard lk(mu);
    state = {"unauthenticated", "", "", ""};
    token.clear();
    sessionToken.clear();
    ++generation;
  }

  std::mutex mu;
  AuthState state{"unauthenticated", "", "", ""};
  std::string token, sessionToken;
  uint64_t generation = 0;
};

// Stored profiles; an empty ID asks for the active one.
struct ProfileBook {
  std::optional<Profile> Find(const std::string& id) {
    std::lock_guard lk(mu);
    const std::string want = id.empty() ? activeID : id;
    auto it = profiles.find(want);
    if (it == profiles.end()) return std::nullopt;
    return it->second;
  }
  void Put(Profile p) {
    std::lock_guard lk(mu);
    profiles[p.ID] = std::move(p);
  }
  void Remove(const std::string& id) {
    std::lock_guard lk(mu);
    profiles.erase(id);
  }
  void SetActive(const std::string& id) {
    std::lock_guard lk(mu);
    activeID = id;
  }
  std::mutex mu;
  std::map<std::string, Profile> profiles;
  std::string activeID;
};

inline std::shared_ptr<engine::Pipeline> IdleTestPipeline() {
  return engine::NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Makes the pipeline's active profile this one, as a profile application does.
inline void RunProfileOn(engine::Pipeline& p, const std::string& profileID, const std::string& gameID = "",
                         const std::string& personalityID = "") {
  engine::ProfileConfigurationTransition t = p.BeginProfileConfigurationTransition();
  engine::PipelineProfileConfiguration c;
  c.ProfileID = profileID;
  c.GameID = gameID;
  c.PersonalityID = personalityID;
  ASSERT_TRUE(p.ApplyProfileConfiguration(t, c));
}

}  // namespace ombrel::app::vetest
