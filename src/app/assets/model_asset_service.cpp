#include "app/assets/model_asset_service.h"

#include <nlohmann/json.hpp>

#include "app/assets/manifest_client.h"
#include "app/shell/bridge/bridge_args.h"
#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/assets/asset_json.h"
#include "engine/assets/staging.h"
#include "platform/shell/bridge_table.h"
#include "platform/shell/shell_context.h"

namespace ombrel::app {
namespace {
// How long a call of the window waits for the install lock another program holds.
constexpr std::chrono::seconds kInstallLockWait{3};
}  // namespace
namespace fs = std::filesystem;

ModelAssetService::ModelAssetService(ModelAssetServiceOptions options) : options_(std::move(options)) {
  if (options_.account && options_.account->addListener) {
    authUnsubscribe_ = options_.account->addListener(
        [this](const AuthState& previous, const AuthState& next) { handleAuthTransition(previous, next); });
  }
}

ModelAssetService::~ModelAssetService() {
  shutdown();
  waitForRunners();
}

void ModelAssetService::waitForRunners() {
  // A task may start another (a refresh starts its runner): wait until none is left.
  for (;;) {
    std::vector<std::thread> tasks;
    {
      std::lock_guard lk(tasksMu_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    for (std::thread& t : tasks) t.join();
  }
}

assets::Service& ModelAssetService::ensureAssetService() {
  std::lock_guard lk(mu_);
  if (assetService_) return *assetService_;
  const fs::path user = userModelsDir();
  const fs::path assetsDir = options_.configDir / "assets";
  assets::ServiceConfig cfg;
  cfg.store = std::make_shared<assets::StateStore>(assetsDir / "state.json");
  if (options_.http) {
    std::function<std::string()> token;
    std::function<base::Result<std::string>()> refresh;
    if (options_.account) {
      token = options_.account->accessToken;
      refresh = options_.account->refreshToken;
    }
    cfg.manifest_client = std::make_shared<HttpAssetManifestClient>(options_.http, options_.gatewayBaseURL, token,
                                                                    refresh, options_.version);
  }
  // Progress goes to the service built here; the callback reads the reference when it runs.
  assets::ProgressFunc progress = [this](const assets::DownloadProgress& p) {
    assets::Service* s = nullptr;
    {
      std::lock_guard lk2(mu_);
      s = assetService_.get();
    }
    if (s) s->UpdateProgress(p);
  };
  if (options_.makeDownloader) {
    cfg.downloader = options_.makeDownloader(progress);
  } else {
    cfg.downloader = assets::NewResumableDownloader(progress);
  }
  cfg.scanner = assets::InventoryScanner(options_.bundledModelsDir, user);
  cfg.preferences = options_.preferences ? options_.preferences() : assets::Preferences{true, true, ""};
  cfg.user_models_dir = user;
  cfg.bundled_models_dir = options_.bundledModelsDir;
  cfg.staging_dir = assetsDir / "staging";
  cfg.download_permission = [this] {
    return options_.account && options_.account->accessToken &&
           !base::TrimUnicodeSpace(options_.account->accessToken()).empty();
  };
  cfg.on_snapshot = [this](const assets::AssetDownloadSnapshot& s) { emitSnapshot(s); };
  assetService_ = std::make_unique<assets::Service>(std::move(cfg));
  return *assetService_;
}

void ModelAssetService::emitSnapshot(const assets::AssetDownloadSnapshot& s) {
  if (!shell_.Attached()) return;
  auto snapshot = assets::EncodeSnapshot(s);
  auto inventory = assets::EncodeInventory(s.Inventory);
  if (!snapshot || !inventory) return;
  const nlohmann::json downloads = nlohmann::json::parse(*snapshot);
  const nlohmann::json changed = nlohmann::json::parse(*inventory);
  shell_.Use([&](platform::ShellContext& ctx) {
    ctx.EmitEvent("ombrel:asset-downloads", downloads);
    ctx.EmitEvent("ombrel:assets-changed", changed);
  });
}

void ModelAssetService::recoverInterruptedInstalls() {
  assets::Service& service = ensureAssetService();
  const base::CancelableContext bounded = base::WithTimeout(lifetime_.ctx, kInstallLockWait);
  if (base::Error err = service.RecoverInterruptedInstalls(bounded.ctx)) {
    base::Logf("[Assets] recovery of interrupted installs err={}", base::Quote(err.Message()));
  }
}

void ModelAssetService::startup(platform::ShellContext* ctx) {
  shell_.Attach(ctx);
  assets::Service& service = ensureAssetService();
  std::lock_guard lk(tasksMu_);
  tasks_.emplace_back(base::Thread("ModelAssets", [this, &service] {
    // Again here in case the first try met another program's install and gave up waiting.
    if (base::Error err = service.RecoverInterruptedInstalls(lifetime_.ctx)) {
      base::Logf("[Assets] recovery of interrupted installs err={}", base::Quote(err.Message()));
    }
    if (base::Error err = withAssetRequest(Op::kRefresh, "")) base::Outf("[Assets] refresh failed: {}", err.Message());
  }));
}

bool ModelAssetService::authorised() {
  bool ok = false;
  if (options_.account && options_.account->withAuthority) {
    options_.account->withAuthority([&](bool a) { ok = a; });
  }
  return ok;
}

base::Error ModelAssetService::withAssetRequest(Op op, const std::string& id) {
  std::lock_guard request(requestMu_);
  assets::Service& service = ensureAssetService();
  if (options_.preferences) service.SetPreferences(options_.preferences());
  const bool quiet = op == Op::kRefresh || op == Op::kResume;
  base::Context ctx = base::Context::Background();
  uint64_t generation = 0;
  {
    std::lock_guard lk(operationMu_);
    if (!options_.account || !authorised()) {
      if (quiet) return {};
      return base::Error::New(std::string(kSignInToDownloadAssets));
    }
    if (!operation_ || operation_->ctx.IsDone()) operation_ = base::WithCancel(lifetime_.ctx);
    TRY(operation_->ctx.Err());
    ctx = operation_->ctx;
    generation = operationGeneration_;
  }
  TRY(service.Refresh(ctx));
  const char* label = "download";
  {
    std::lock_guard lk(operationMu_);
    base::Error step;
    bool current = false;
    options_.account->withAuthority([&](bool ok) {
      current = ok && !ctx.IsDone() && generation == operationGeneration_;
      if (!current) return;
      switch (op) {
        case Op::kInstall:
          step = service.Install(base::TrimUnicodeSpace(id));
          label = "install";
          break;
        case Op::kRetry:
          step = service.Retry(base::TrimUnicodeSpace(id));
          label = "retry";
          break;
        case Op::kResume:
          step = service.Resume("");
          label = "resume";
          break;
        case Op::kRefresh:
          break;
      }
    });
    if (!current) return base::ContextCanceled();
    TRY(step);
  }
  startAssetOperation(ctx, generation, label);
  return {};
}

void ModelAssetService::startAssetOperation(base::Context ctx, uint64_t generation, std::string label) {
  std::lock_guard lk(tasksMu_);
  tasks_.emplace_back(base::Thread("ModelAssets", [this, ctx, generation, label] {
    {
      std::lock_guard op(operationMu_);
      if (ctx.IsDone() || generation != operationGeneration_ || !authorised()) return;
    }
    base::Error err = ensureAssetService().Start(ctx);
    if (err && !base::Is(err, base::ContextCanceled())) {
      base::Outf("[Assets] {} failed: {}", label, err.Message());
    }
  }));
}

base::Error ModelAssetService::invalidateAssetOperations() {
  std::lock_guard lk(operationMu_);
  operationGeneration_++;
  if (operation_) {
    operation_->cancel();
    operation_.reset();
  }
  assets::Service* service = nullptr;
  {
    std::lock_guard m(mu_);
    service = assetService_.get();
  }
  if (!service) return {};
  return service->Pause("");
}

void ModelAssetService::handleAuthTransition(const AuthState& previous, const AuthState& next) {
  if (previous.Status != kAuthStatusAuthenticated || next.Status == kAuthStatusAuthenticated) return;
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
  }
  if (base::Error err = invalidateAssetOperations()) {
    base::Outf("[Assets] authentication-loss cancellation failed: {}", err.Message());
  }
}

void ModelAssetService::shutdown() {
  Unsubscribe unsubscribe;
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    unsubscribe = std::move(authUnsubscribe_);
  }
  if (unsubscribe) unsubscribe();
  if (base::Error err = invalidateAssetOperations()) base::Outf("[Assets] shutdown cancellation failed: {}", err.Message());
  lifetime_.cancel();
  // The shell's context goes when this returns: an emit under way ends first, and the
  // snapshots still queued (the pause's above among them) go nowhere.
  shell_.Release();
}

assets::AssetDownloadSnapshot ModelAssetService::GetAssetDownloadState() { return ensureAssetService().Snapshot(); }
base::Error ModelAssetService::RefreshAssetManifest() { return withAssetRequest(Op::kRefresh, ""); }
base::Error ModelAssetService::InstallAsset(const std::string& id) { return withAssetRequest(Op::kInstall, id); }
base::Error ModelAssetService::ResumeAssetDownloads() { return withAssetRequest(Op::kResume, ""); }
base::Error ModelAssetService::RetryAsset(const std::string& id) { return withAssetRequest(Op::kRetry, id); }
base::Error ModelAssetService::PauseAssetDownloads() { return invalidateAssetOperations(); }

base::Error ModelAssetService::UninstallAsset(const std::string& id) {
  const std::string trimmed(base::TrimUnicodeSpace(id));
  // Checked before anything else: the ID becomes a folder name below the models folder.
  TRY(assets::CheckAssetID(trimmed));
  if (options_.protectedAssets && options_.protectedAssets().contains(trimmed)) {
    return base::Error::Format("asset {} is currently in use", trimmed);
  }
  // The window waits for another program's install only briefly (shutdown ends it sooner): the
  // user is told to try again rather than left with a call that does not return.
  const base::CancelableContext bounded = base::WithTimeout(lifetime_.ctx, kInstallLockWait);
  base::Error err = ensureAssetService().Uninstall(trimmed, bounded.ctx);
  if (base::Is(err, base::DeadlineExceeded())) {
    return base::Error::New("another program is installing models; try again when it is done");
  }
  return err;
}

std::vector<std::string> ModelAssetService::CleanUnusedAssets() {
  assets::CleanUnusedInput in;
  if (options_.protectedAssets) {
    for (const std::string& id : options_.protectedAssets()) {
      if (id.starts_with(assets::kVoiceAssetPrefix)) in.ProfileVoiceIDs.push_back(id.substr(assets::kVoiceAssetPrefix.size()));
    }
  }
  if (options_.activeSTTProcessor) in.ActiveSTTProcessor = options_.activeSTTProcessor();
  const base::CancelableContext bounded = base::WithTimeout(lifetime_.ctx, kInstallLockWait);
  return ensureAssetService().CleanUnused(in, bounded.ctx);
}

namespace {

base::Result<std::string> AssetIDArg(const nlohmann::json& args) { return StringArg(args, 0); }

base::Result<nlohmann::json> Done(base::Error err) {
  if (err) return std::unexpected(err);
  return nullptr;
}

}  // namespace

void BindModelAssetService(platform::BridgeTable& table, ModelAssetService& s) {
  using json = nlohmann::json;
  const std::string object = "ModelAssetService";
  table.Bind(object, "GetAssetDownloadState", [&s](const json&) -> base::Result<json> {
    return json::parse(TRY(assets::EncodeSnapshot(s.GetAssetDownloadState())));
  });
  table.Bind(object, "RefreshAssetManifest", [&s](const json&) { return Done(s.RefreshAssetManifest()); });
  table.Bind(object, "InstallAsset", [&s](const json& a) -> base::Result<json> {
    return Done(s.InstallAsset(TRY(AssetIDArg(a))));
  });
  table.Bind(object, "PauseAssetDownloads", [&s](const json&) { return Done(s.PauseAssetDownloads()); });
  table.Bind(object, "ResumeAssetDownloads", [&s](const json&) { return Done(s.ResumeAssetDownloads()); });
  table.Bind(object, "RetryAsset", [&s](const json& a) -> base::Result<json> {
    return Done(s.RetryAsset(TRY(AssetIDArg(a))));
  });
  table.Bind(object, "UninstallAsset", [&s](const json& a) -> base::Result<json> {
    return Done(s.UninstallAsset(TRY(AssetIDArg(a))));
  });
  table.Bind(object, "CleanUnusedAssets", [&s](const json&) -> base::Result<json> { return json(s.CleanUnusedAssets()); });
}

}  // namespace ombrel::app
