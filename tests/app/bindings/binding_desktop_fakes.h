// In-memory stand-ins for what the binding desktop service is wired to: the profile store, the
// App's mutation coordinator, the anonymous statistics, the game catalogue and discovery, and
// a scripted file dialog.
#pragma once

#include <map>
#include <set>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/bindings/binding_desktop_service.h"

namespace ombrel::app::testing {

class FakeBindingProfiles final : public BindingProfileUpdater {
 public:
  void Put(BindingProfile p) {
    std::lock_guard lock(mu);
    profiles[p.ID] = std::move(p);
  }
  std::optional<BindingProfile> Get(const std::string& id) { return GetProfile(id); }

  std::optional<BindingProfile> GetProfile(const std::string& id) override {
    std::lock_guard lock(mu);
    auto it = profiles.find(id);
    if (it == profiles.end()) return std::nullopt;
    return it->second;
  }
  std::vector<BindingProfile> GetProfiles() override {
    std::lock_guard lock(mu);
    std::vector<BindingProfile> out;
    for (const auto& [id, p] : profiles) out.push_back(p);
    return out;
  }
  base::Error UpdateBindingFiles(const std::string& id, const std::vector<BindingFile>& files) override {
    return Change(id, "UpdateBindingFiles", [&](BindingProfile& p) { p.BindingFiles = files; });
  }
  std::vector<BindingSet> GetBindingSets(const std::string& id) override {
    auto p = GetProfile(id);
    return p ? p->BindingSets : std::vector<BindingSet>{};
  }
  std::vector<std::string> GetAvailableCategories(const std::string& id) override {
    std::vector<std::string> out;
    for (const BindingSet& s : GetBindingSets(id)) out.insert(out.end(), s.Categories.begin(), s.Categories.end());
    return out;
  }
  base::Result<BindingSet> CreateBindingSet(const std::string& id, const BindingSet& set) override {
    BindingSet stored = set;
    stored.ID = "set-" + std::to_string(++created);
    base::Error e = Change(id, "CreateBindingSet", [&](BindingProfile& p) { p.BindingSets.push_back(stored); });
    if (e) return base::Fail(e);
    return stored;
  }
  base::Error UpdateBindingSet(const std::string& id, const BindingSet& set) override {
    return Change(id, "UpdateBindingSet", [&](BindingProfile& p) {
      for (BindingSet& s : p.BindingSets) if (s.ID == set.ID) s = set;
    });
  }
  base::Error DeleteBindingSet(const std::string& id, const std::string& set_id) override {
    return Change(id, "DeleteBindingSet", [&](BindingProfile& p) {
      std::erase_if(p.BindingSets, [&](const BindingSet& s) { return s.ID == set_id; });
    });
  }
  base::Error SetActiveBindingSet(const std::string& id, const std::string& set_id) override {
    return Change(id, "SetActiveBindingSet", [&](BindingProfile& p) { p.ActiveBindingSetID = set_id; });
  }

  std::vector<std::string> calls;

 private:
  template <typename F>
  base::Error Change(const std::string& id, const char* op, F&& f) {
    std::lock_guard lock(mu);
    calls.push_back(op);
    auto it = profiles.find(id);
    if (it == profiles.end()) return base::Error::Format("profile not found: {}", id);
    f(it->second);
    return {};
  }
  std::mutex mu;
  std::map<std::string, BindingProfile> profiles;
  int created = 0;
};

class FakeCoordinator final : public bindingProfileMutationCoordinator {
 public:
  explicit FakeCoordinator(std::shared_ptr<FakeBindingProfiles> store) : store_(std::move(store)) {}
  base::Error UpdateProfile(const BindingProfile& profile, const std::vector<std::string>& fields) override {
    updates.emplace_back(profile.ID, fields);
    if (refuse) return refuse;
    return store_->UpdateBindingFiles(profile.ID, profile.BindingFiles);
  }
  base::Error mutateProfileRuntimeAware(const std::string& id, const std::function<base::Error()>& m) override {
    mutations.push_back(id);
    if (refuse) return refuse;
    return m();
  }
  base::Error refuse;
  std::vector<std::pair<std::string, std::vector<std::string>>> updates;
  std::vector<std::string> mutations;

 private:
  std::shared_ptr<FakeBindingProfiles> store_;
};

class RecordingStatistics final : public BindingImportStatistics {
 public:
  void RecordMilestone(const std::string& name, const MilestoneProperties& props) override {
    std::lock_guard lock(mu);
    seen.emplace_back(name, props);
  }
  std::vector<std::pair<std::string, MilestoneProperties>> seen;

 private:
  std::mutex mu;
};

class FakeCatalogue final : public BindingGameCatalogue {
 public:
  std::optional<std::vector<std::string>> BindingFileHints(const std::string& id) override {
    ++asked;
    auto it = hints.find(id);
    if (it == hints.end()) return std::nullopt;
    return it->second;
  }
  bool IsActivationGameControlled(const std::string& id) override { return controlled.contains(id); }
  std::map<std::string, std::vector<std::string>> hints;
  std::set<std::string> controlled;
  int asked = 0;
};

class FakeDiscovery final : public BindingGameDiscovery {
 public:
  std::vector<GameInstallation> Installations() override {
    ++asked;
    return installations;
  }
  std::vector<GameInstallation> installations;
  int asked = 0;
};

class ScriptedDialogs final : public FileDialogs {
 public:
  base::Result<std::string> OpenFile(const OpenFileDialogOptions& options) override {
    seen.push_back(options);
    return answer;
  }
  std::vector<OpenFileDialogOptions> seen;
  base::Result<std::string> answer = std::string();
};

}  // namespace ombrel::app::testing
