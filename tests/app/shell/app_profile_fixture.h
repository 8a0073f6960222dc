// An App over a real profile store (in a temporary folder) and a fake engine whose every
// operation can be made to fail on its n-th call, for the profile and setup transactions.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/profiles/profile_test_support.h"
#include "app/shell/app.h"
#include "app/shell/fake_shell_context.h"

namespace ombrel::app::shell_test {

class FakeEngine final : public profileRuntime, public profileRuntimeListener, public profileRuntimeCapture {
 public:
  // The engine as it is: the profile it holds, whether it runs, its microphone.
  struct Snapshot {
    std::string profile{};
    bool running = false;
    std::string device{};
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  Snapshot now;
  std::vector<std::string> calls;                // "SetProfile:a", "Stop", "start", "SetCaptureDevice:m"
  std::map<std::string, std::set<int>> failOn;   // operation -> the calls (from 1) that fail with "boom"

  base::Error SetProfile(const std::string& id) override {
    TRY(step("SetProfile", id));
    now.profile = id;
    return {};
  }
  engine::VoiceEngineState GetState() override {
    engine::VoiceEngineState s;
    s.State = now.running ? engine::EngineState::kListening : engine::EngineState::kIdle;
    if (now.running) s.ActiveProfileID = now.profile;  // an idle engine runs no profile
    return s;
  }
  base::Error Stop() override {
    TRY(step("Stop"));
    now.running = false;
    return {};
  }
  base::Error startProfileListener() override {
    TRY(step("start"));
    now.running = true;
    return {};
  }
  std::string CaptureDeviceID() override { return now.running ? now.device : std::string(); }
  // Like the engine: an idle engine is started on the microphone.
  base::Error SetCaptureDevice(const std::string& id) override {
    TRY(step("SetCaptureDevice", id));
    now.device = id;
    if (!id.empty()) now.running = true;
    return {};
  }

  int count(const std::string& op) const {
    auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  base::Error step(const std::string& op, const std::string& arg = "") {
    calls.push_back(arg.empty() && op != "SetProfile" ? op : op + ":" + arg);
    const int n = ++counts_[op];
    if (failOn[op].contains(n)) return base::Error::New("boom");
    return {};
  }
  std::map<std::string, int> counts_;
};

// Profiles a (active, game "g") and b (game "g") unless the records are given.
inline constexpr char kTwoProfiles[] =
    R"({"id":"a","name":"Alpha","game":"G","gameId":"g"},{"id":"b","name":"Beta","game":"G","gameId":"g"})";

struct AppProfileFixture {
  // Parts beyond the store and the engine, handed to the App with them.
  using MoreParts = std::function<void(AppParts&)>;

  profiles_test::StoreFixture store;
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  FakeContext ctx;
  App app;

  explicit AppProfileFixture(const std::string& records = kTwoProfiles, const MoreParts& more = {})
      : app(partsWith(more)) {
    store.Start(profiles_test::FileWith(records));
    app.SetContext(&ctx);
  }
  // The App shares the fixture's store without owning it.
  std::shared_ptr<ProfileService> profileService() {
    return std::shared_ptr<ProfileService>(std::shared_ptr<void>(), &store.store);
  }
  // The store's active profile, empty for none.
  std::string storedActive() {
    for (const Profile& p : store.store.GetProfiles()) {
      if (p.Active) return p.ID;
    }
    return {};
  }
  // "a" active in the store and running in the engine.
  void RunA() {
    ASSERT_FALSE(store.store.SetActiveProfile("a"));
    engine->now = {.profile = "a", .running = true, .device = "mic-1"};
    engine->calls.clear();
  }

 private:
  AppParts partsWith(const MoreParts& more) {
    AppParts parts{.profileService = profileService(), .profileRuntime = engine};
    if (more) more(parts);
    return parts;
  }
};

}  // namespace ombrel::app::shell_test
