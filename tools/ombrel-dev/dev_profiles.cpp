#include "ombrel-dev/dev_profiles.h"

#include <cstdio>

#include "base/errors/log.h"

namespace ombrel::dev {
namespace {

// A fixed account: signed in with --account, else signed out, so that the tool claims nothing.
class DevAccount final : public app::AuthStateSource, public app::AccountAuthority {
 public:
  explicit DevAccount(std::string email) : email_(std::move(email)) {}
  app::AuthState GetAuthState() override {
    if (email_.empty()) {
      return {.Status = std::string(app::kAuthStatusUnauthenticated), .UserID = "", .Email = "", .Name = ""};
    }
    return {.Status = std::string(app::kAuthStatusAuthenticated), .UserID = email_, .Email = email_,
            .Name = ""};
  }
  app::Unsubscribe AddAuthStateListener(app::authStateListener) override { return [] {}; }
  std::string GetUserID() override { return email_; }
  std::string SessionRevision() override { return ""; }
  bool MutateForCurrentAuthority(const std::string&, bool, const std::function<void()>&) override {
    return false;
  }

 private:
  std::string email_;
};

struct StoreWithAccount {
  std::unique_ptr<DevAccount> account;
  app::ProfileService store;
};

}  // namespace

base::Result<std::shared_ptr<app::ProfileService>> OpenProfileStore(
    const std::string& config_dir, const std::optional<std::string>& account, bool read_only) {
  auto holder = std::make_shared<StoreWithAccount>();
  holder->account = std::make_unique<DevAccount>(account.value_or(""));
  holder->store.SetAuthService(holder->account.get());
  base::LogSink previous = base::SetOutSink([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  if (read_only) {
    holder->store.startupReadOnly(base::Context::Background(), config_dir);
  } else {
    holder->store.startup(base::Context::Background(), config_dir);
  }
  base::SetOutSink(previous);
  if (base::Error err = holder->store.profileLoadError()) return base::Fail(err);
  return std::shared_ptr<app::ProfileService>(holder, &holder->store);
}

base::Result<app::Profile> ReadStoredProfile(const std::string& config_dir, const std::string& id) {
  std::shared_ptr<app::ProfileService> store = TRY(OpenProfileStore(config_dir, std::nullopt, true));
  std::optional<app::Profile> p = store->GetProfile(id);
  if (!p) return base::Failf("profile not found: {}", id);
  return *p;
}

}  // namespace ombrel::dev
