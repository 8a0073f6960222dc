// Fakes shared by the voice engine service's tests: a window shell that records events, the
// neighbouring services, and a service wired to a temporary configuration folder.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_service.h"
#include "platform/audio/audio_context.h"
#include "testing/test_support.h"

namespace ombrel::app::vetest {

class FakeShell final : public platform::ShellContext {
 public:
  void EmitEvent(const std::string& name, const nlohmann::json& payload) override {
    std::lock_guard lk(mu);
    events.emplace_back(name, payload);
  }
  void OnEvent(const std::string& name, std::function<void(const nlohmann::json&)> handler) override {
    std::lock_guard lk(mu);
    handlers[name] = std::move(handler);
  }
  void ShowWindow() override {}
  void HideWindow() override {}
  void UnminimiseWindow() override {}
  bool IsWindowMinimised() override { return false; }
  void SetWindowSize(int, int) override {}
  void SetWindowMinSize(int, int) override {}
  void CentreWindow() override {}
  void Quit() override {}
  base::Result<std::string> ShowMessageDialog(const platform::MessageDialogOptions& o) override {
    return o.cancel_button;
  }
  base::Result<std::string> OpenFileDialog(const platform::FileDialogOptions&) override { return std::string(); }
  base::Result<std::string> SaveFileDialog(const platform::FileDialogOptions&) override { return std::string(); }
  std::string URL() override { return {}; }

  std::vector<std::string> Names() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
  std::vector<nlohmann::json> Payloads(const std::string& name) {
    std::lock_guard lk(mu);
    std::vector<nlohmann::json> out;
    for (const auto& e : events) {
      if (e.first == name) out.push_back(e.second);
    }
    return out;
  }

  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::map<std::string, std::function<void(const nlohmann::json&)>> handlers;
};

// The profile store: the profile whose ID is activeID carries the active flag; hidden
// profiles belong to another account and cannot be read.
class FakeProfiles final : public engineProfileSource {
 public:
  std::vector<Profile> GetProfiles() override {
    std::lock_guard lk(mu);
    std::vector<Profile> out;
    for (Profile p : profiles) {
      if (hiddenIDs.contains(p.ID)) continue;
      p.Active = p.ID == activeID;
      out.push_back(std::move(p));
    }
    return out;
  }
  std::optional<Profile> GetProfile(const std::string& id) override {
    {
      std::lock_guard lk(mu);
      ++wholeReads;
    }
    for (Profile& p : GetProfiles()) {
      if (p.ID == id) return std::move(p);
    }
    return std::nullopt;
  }
  std::optional<Profile> GetProfileWithoutCommands(const std::string& id) override {
    for (Profile& p : GetProfiles()) {
      if (p.ID != id) continue;
      p.ManualCommands = {};
      p.LearnedCommands = {};
      return std::move(p);
    }
    return std::nullopt;
  }
  base::Error reconcileConfirmationDefaults(Profile& p) override {
    std::lock_guard lk(mu);
    reconciled.push_back(p.ID);
    return reconcileError;
  }
  base::Error SetActiveBindingSet(const std::string& id, const std::string& set) override {
    std::lock_guard lk(mu);
    for (Profile& p : profiles) {
      if (p.ID == id) p.ActiveBindingSetID = set;
    }
    return {};
  }
  std::mutex mu;
  std::vector<Profile> profiles;
  std::string activeID;
  std::set<std::string> hiddenIDs;  // owned by another account
  std::vector<std::string> reconciled;
  base::Error reconcileError;
  int wholeReads = 0;  // GetProfile's copies, commands and all
};

// Milestones as the anonymous statistics receive them.
struct MilestoneLog {
  MilestoneRecorder Recorder() {
    return [this](const std::string& name, const std::map<std::string, std::string>& props) {
      std::lock_guard lk(mu);
      entries.emplace_back(name, props);
    };
  }
  std::vector<std::string> Names() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.first);
    return out;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> entries;
};

inline platform::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A service whose configuration folder and model roots are temporary folders, with the null
// audio back-end; startup() has not run.
struct ServiceFixture {
  ombrel::testing::TempDir dir;
  VoiceEngineService svc;
  FakeShell shell;

  explicit ServiceFixture(std::map<std::string, std::string> env = {}) {
    VoiceEngineServiceTestPeer::wiring(svc).env = Env(std::move(env));
    VoiceEngineServiceTestPeer::wiring(svc).buildEndpoints = {};
    VoiceEngineServiceTestPeer::wiring(svc).configDirOverride = dir.path() / "config";
    VoiceEngineServiceTestPeer::wiring(svc).newAudioContext = [] {
      return base::Result<std::unique_ptr<platform::AudioContext>>(platform::NewNullAudioContext());
    };
    VoiceEngineServiceTestPeer::wiring(svc).newModelManager = [root = dir.path() / "models"] {
      return base::Result<models::ModelManager>(models::ModelManager(root, root / "user"));
    };
  }
  std::filesystem::path ModelRoot() const { return dir.path() / "models"; }
};

}  // namespace ombrel::app::vetest
