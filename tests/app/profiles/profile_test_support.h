// A fake account and a store over a temporary folder, for the profile store's tests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/auth/interfaces.h"
#include "app/profiles/profile_json.h"
#include "app/profiles/profile_store.h"
#include "testing/test_support.h"

namespace ombrel::app::profiles_test {

class FakeAccount final : public AuthStateSource, public AccountAuthority {
 public:
  void SignIn(const std::string& id, const std::string& email) {
    state_ = {.Status = "authenticated", .UserID = id, .Email = email, .Name = ""};
    id_ = id;
  }
  void SignOut() {
    state_ = {.Status = "unauthenticated", .UserID = "", .Email = "", .Name = ""};
    id_.clear();
  }
  AuthState GetAuthState() override { return state_; }
  Unsubscribe AddAuthStateListener(authStateListener) override { return [] {}; }
  std::string GetUserID() override { return id_; }
  std::string SessionRevision() override { return ""; }
  bool MutateForCurrentAuthority(const std::string&, bool, const std::function<void()>&) override {
    return false;
  }

 private:
  AuthState state_{.Status = "unauthenticated", .UserID = "", .Email = "", .Name = ""};
  std::string id_;
};

// A store over dir, signed out, whose writes can be made to fail.
struct StoreFixture {
  testing::TempDir dir;
  FakeAccount account;
  ProfileService store;
  bool failWrites = false;

  std::filesystem::path file() const { return dir.path() / "profiles.json"; }
  std::string fileText() const { return testing::ReadFile(file()); }

  // Starts the store over the file with the given content (none: no file).
  void Start(const std::string* content = nullptr) {
    if (content) testing::WriteFile(file(), *content);
    store.SetAuthService(&account);
    store.setWriteFile([this](const std::filesystem::path& p, std::string_view data) -> base::Error {
      if (failWrites) return base::Error::New("disk full");
      testing::WriteFile(p, std::string(data));
      return {};
    });
    store.startup(base::Context::Background(), dir.path());
  }
  void Start(const std::string& content) { Start(&content); }
};

// A watcher that passes the engine's rules, for profile.
inline engine::WatcherConfig ValidWatcher(const std::string& profile, const std::string& name = "Shields") {
  engine::WatcherConfig w;
  w.SchemaVersion = 2;
  w.ID = "w-" + name;
  w.Name = name;
  w.ProfileID = profile;
  w.Frequency = 5000;
  w.Detector.Kind = "basic_ocr";
  w.Result = {.Kind = "alert", .VisualNotification = true, .SpeechMode = "none"};
  w.WindowRelativeRegion = engine::NormalizedRect{0.1, 0.2, 0.3, 0.4};
  w.Region = {0, 0, 10, 10};
  w.WindowAnchorProcessName = "game.exe";
  w.AFKTimeoutMinutes = 10;
  return w;
}

// A profiles file holding the given profile records (JSON objects).
inline std::string FileWith(const std::string& records) {
  return R"({"version": 10, "profiles": [)" + records + "]}";
}

}  // namespace ombrel::app::profiles_test
