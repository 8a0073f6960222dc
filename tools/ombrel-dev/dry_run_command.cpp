// ombrel-dev dry-run PHRASE --profile ID --config DIR [--account ID]
// What the voice engine service's command dry run answers for a typed phrase against a stored
// profile of the configuration folder, signed out (manual commands only) or, with --account,
// for that signed-in account. Prints the events the dry run sent, one JSON line each
// ({"event": name, "payload": ...}), then the result map.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/commands/command_account.h"
#include "app/settings/settings_service.h"
#include "app/voiceengine/service_assembly.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/log.h"
#include "ombrel-dev/cli.h"
#include "ombrel-dev/command.h"
#include "ombrel-dev/dev_profiles.h"
#include "platform/shell/shell_context.h"

namespace ombrel::dev {
namespace {

// The profile store as the engine reads it.
class StoreProfiles final : public app::engineProfileSource {
 public:
  explicit StoreProfiles(std::shared_ptr<app::ProfileService> store) : store_(std::move(store)) {}
  std::vector<app::Profile> GetProfiles() override { return store_->GetProfiles(); }
  std::optional<app::Profile> GetProfile(const std::string& id) override { return store_->GetProfile(id); }
  base::Error reconcileConfirmationDefaults(app::Profile&) override { return {}; }
  base::Error SetActiveBindingSet(const std::string&, const std::string&) override { return {}; }

 private:
  std::shared_ptr<app::ProfileService> store_;
};

// A signed-in account that never changes while the command runs.
class FixedAccount final : public app::CommandAccount {
 public:
  explicit FixedAccount(std::string id) {
    s_.state = {"authenticated", id, "", ""};
    s_.accessToken = "ombrel-dev";
    s_.sessionGeneration = s_.authorityGeneration = 1;
  }
  app::CommandAccountSession Session() override { return s_; }
  void WithSessionHeld(const std::function<void(const app::CommandAccountSession&)>& fn) override { fn(s_); }
  void WithTransitionsHeld(const std::function<void()>& fn) override { fn(); }
  app::Unsubscribe AddListener(app::authStateListener) override { return [] {}; }
  std::pair<app::Unsubscribe, app::AuthState> AddListenerWithSnapshot(app::authStateListener) override {
    return {[] {}, s_.state};
  }
  std::string UserIDFromToken(const std::string&) override { return {}; }

 private:
  app::CommandAccountSession s_;
};

// Prints every event the service sends to the UI.
class PrintingShell final : public platform::ShellContext {
 public:
  void EmitEvent(const std::string& name, const nlohmann::json& payload) override {
    PrintJsonLine(nlohmann::ordered_json{{"event", name}, {"payload", nlohmann::ordered_json::parse(payload.dump())}});
  }
  void OnEvent(const std::string&, std::function<void(const nlohmann::json&)>) override {}
  void ShowWindow() override {}
  void HideWindow() override {}
  void UnminimiseWindow() override {}
  bool IsWindowMinimised() override { return false; }
  void SetWindowSize(int, int) override {}
  void SetWindowMinSize(int, int) override {}
  void CentreWindow() override {}
  void Quit() override {}
  base::Result<std::string> ShowMessageDialog(const platform::MessageDialogOptions&) override { return std::string(); }
  base::Result<std::string> OpenFileDialog(const platform::FileDialogOptions&) override { return std::string(); }
  base::Result<std::string> SaveFileDialog(const platform::FileDialogOptions&) override { return std::string(); }
  std::string URL() override { return {}; }
};

int RunDryRun(const Command& self, Args args) {
  auto [flagArgs, words] = SplitFlagsAndWords(args);
  static constexpr std::string_view kKnown[] = {"profile", "config", "account"};
  base::Result<Flags> flags = ParseFlags(flagArgs, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (words.size() != 1) return ReportUsage(self, "want one PHRASE");
  std::optional<std::string> dir = flags->Get("config");
  std::optional<std::string> profile = flags->Get("profile");
  if (!dir || !profile) return ReportUsage(self, "--profile and --config are required");
  std::optional<std::string> account = flags->Get("account");

  // A dry run only reads: it makes no file in the folder.
  base::Result<std::shared_ptr<app::ProfileService>> store = OpenProfileStore(*dir, account, true);
  if (!store) return ReportError(self, store.error());
  base::LogSink previous = base::SetOutSink([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  auto settings = std::make_shared<app::SettingsService>();
  // These commands only read the settings: a damaged file is neither set aside nor replaced.
  settings->startupReadOnly(base::Context::Background(), *dir);
  base::SetOutSink(previous);

  PrintingShell shell;
  app::VoiceEngineAssembly assembly;
  assembly.hosts.settingsService = settings;
  assembly.hosts.profileService = std::make_shared<StoreProfiles>(*store);
  if (account) assembly.hosts.cacheAccount = std::make_shared<FixedAccount>(*account);
  assembly.configDir = std::filesystem::path(*dir);
  assembly.readOnly = true;
  assembly.nullAudio = true;
  assembly.shell = &shell;
  std::shared_ptr<app::VoiceEngineService> service = app::NewVoiceEngineService(std::move(assembly));
  app::VoiceEngineService& svc = *service;
  PrintJsonLine(nlohmann::ordered_json::parse(svc.DryRunCommand(std::string(words[0]), *profile).dump()));
  svc.detachShell();
  return kExitOk;
}

const CommandRegistration kRegistration{
    Command{"dry-run", "PHRASE --profile ID --config DIR [--account ID]",
            "what the command dry run answers for a typed phrase against a stored profile, signed out or for "
            "an account",
            RunDryRun}};

}  // namespace
}  // namespace ombrel::dev
