// ModelAssetService: the downloadable recognisers and voices as the UI sees them. It owns the
// one asset service of engine/assets (built on first use over "<config>/models",
// "<config>/assets/state.json" and "<config>/assets/staging"), lets downloads run only for a
// signed-in account, cancels and pauses them on sign-out, pause and shutdown, refuses to remove
// assets in use, and forwards every snapshot to the UI as "ombrel:asset-downloads" and
// "ombrel:assets-changed".
//
// Locks: requestMu_, then operationMu_, then the account's read hold; mu_ only guards the asset
// service reference and closed_.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/auth/interfaces.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "engine/assets/service.h"
#include "platform/shell/shell_context_hold.h"

namespace ombrel::platform {
class BridgeTable;
}  // namespace ombrel::platform

namespace ombrel::app {

// The account as the asset service needs it.
struct ModelAssetAccount {
  // fn runs with the account's read hold and whether it is "authenticated" with a session token.
  std::function<void(const std::function<void(bool authorised)>& fn)> withAuthority;
  std::function<std::string()> accessToken;
  std::function<base::Result<std::string>()> refreshToken;
  std::function<Unsubscribe(authStateListener)> addListener;
};

struct ModelAssetServiceOptions {
  std::optional<ModelAssetAccount> account;
  std::filesystem::path configDir;
  std::filesystem::path bundledModelsDir;
  std::function<std::string()> gatewayBaseURL;  // the AI gateway, which serves GET "/assets/manifest"
  std::shared_ptr<base::HttpDoer> http;
  std::string version;
  // Read on every use; absent: both automatic downloads on, no recogniser selected.
  std::function<assets::Preferences()> preferences;
  std::function<std::set<std::string>()> protectedAssets;
  std::function<std::string()> activeSTTProcessor;
  // For tests: the downloader (default: the resumable one).
  std::function<std::shared_ptr<assets::Downloader>(assets::ProgressFunc)> makeDownloader;
};

inline constexpr std::string_view kSignInToDownloadAssets = "sign in to download assets";

class ModelAssetService {
 public:
  explicit ModelAssetService(ModelAssetServiceOptions options);
  ~ModelAssetService();

  // Finishes or undoes the model installs a kill broke off, so the engine finds its models; the
  // application calls it before the voice engine starts. It waits at most a few seconds for
  // another program's install; startup tries again, without a limit, before its first refresh.
  void recoverInterruptedInstalls();
  void startup(platform::ShellContext* ctx);
  void shutdown();

  assets::AssetDownloadSnapshot GetAssetDownloadState();
  base::Error RefreshAssetManifest();
  base::Error InstallAsset(const std::string& id);
  base::Error PauseAssetDownloads();
  base::Error ResumeAssetDownloads();
  base::Error RetryAsset(const std::string& id);
  base::Error UninstallAsset(const std::string& id);
  std::vector<std::string> CleanUnusedAssets();

  std::filesystem::path userModelsDir() const { return options_.configDir / "models"; }
  // Waits for the runner tasks started so far (tests, shutdown).
  void waitForRunners();

 private:
  enum class Op { kRefresh, kInstall, kResume, kRetry };
  assets::Service& ensureAssetService();
  base::Error withAssetRequest(Op op, const std::string& id);
  bool authorised();
  void startAssetOperation(base::Context ctx, uint64_t generation, std::string label);
  base::Error invalidateAssetOperations();
  void handleAuthTransition(const AuthState& previous, const AuthState& next);
  void emitSnapshot(const assets::AssetDownloadSnapshot& s);

  const ModelAssetServiceOptions options_;
  // The shell's context, until shutdown: the asset service's emitter thread outlives it.
  platform::ShellContextHold shell_;
  std::mutex mu_;
  std::unique_ptr<assets::Service> assetService_;
  Unsubscribe authUnsubscribe_;
  bool closed_ = false;
  std::mutex requestMu_;
  std::mutex operationMu_;
  uint64_t operationGeneration_ = 0;
  std::optional<base::CancelableContext> operation_;
  base::CancelableContext lifetime_ = base::WithCancel(base::Context::Background());
  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
};

void BindModelAssetService(platform::BridgeTable& table, ModelAssetService& service);

}  // namespace ombrel::app
