// A fake account, a recording event sink and a store over a temporary folder.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/gameassociations/game_association_service.h"
#include "testing/test_support.h"

namespace ombrel::app::associations_test {

class FakeAssociationAccount final : public AssociationAccount {
 public:
  void SignIn(const std::string& id, const std::string& email) {
    std::unique_lock lk(transitions_);
    view_.state = {.Status = "authenticated", .UserID = id, .Email = email, .Name = ""};
    ++view_.sessionGeneration;
  }
  void SignOut() {
    std::unique_lock lk(transitions_);
    view_.state = {.Status = "unauthenticated", .UserID = "", .Email = "", .Name = ""};
    ++view_.sessionGeneration;
  }
  View view() override { return view_; }
  void withTransitionsHeld(const std::function<void()>& fn) override {
    std::shared_lock lk(transitions_);
    fn();
  }

 private:
  std::shared_mutex transitions_;
  View view_{.state = {.Status = "unauthenticated", .UserID = "", .Email = "", .Name = ""}};
};

class RecordingEvents final : public EventEmitter {
 public:
  void Emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lk(mu_);
    events_.push_back(std::string(name) + " " + std::string(payload));
  }
  std::vector<std::string> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

struct AssociationFixture {
  testing::TempDir dir;
  std::shared_ptr<FakeAssociationAccount> account = std::make_shared<FakeAssociationAccount>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  bool failWrites = false;
  int writes = 0;

  std::filesystem::path file() const { return dir.path() / "game-associations.json"; }

  GameAssociationDeps deps() {
    GameAssociationDeps d;
    d.configDir = dir.path();
    d.account = account;
    d.write = [this](const std::filesystem::path& p, std::string_view data) -> base::Error {
      if (failWrites) return base::Error::New("disk full");
      ++writes;
      testing::WriteFile(p, std::string(data));
      return {};
    };
    return d;
  }
};

inline GameExecutableAssociation Configured(const std::string& id, const std::string& name,
                                            const std::string& match = "process_name") {
  return {.ID = id, .Name = name, .Path = name, .MatchType = match, .Source = "configured", .Enabled = true};
}

inline gameDiscoveryCandidate Found(const std::string& game, const std::string& exe) {
  gameDiscoveryCandidate c;
  c.installation.GameID = game;
  c.installation.ExecutablePath = exe;
  return c;
}

}  // namespace ombrel::app::associations_test
