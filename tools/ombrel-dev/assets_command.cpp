// ombrel-dev assets: the model asset package from the shell.
//   plan --manifest F --models DIR --config DIR [--bundled DIR] [--stt ID]: scans the models
//     folders and prints the inventory and the downloads a refresh would plan, one JSON line each;
//   install ID --manifest URL|F --models DIR --config DIR [--bundled DIR]: runs the asset
//     service's job for the asset: downloads its files into the configuration folder's staging
//     (a second run continues a broken transfer), verifies and installs them into the models
//     folder and records it in "assets/state.json".
// A progress bar goes to standard error when it is a terminal.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/errors/barrier.h"
#include "base/http/http_client.h"
#include "base/files/read_file.h"
#include "engine/assets/asset_json.h"
#include "engine/assets/downloader.h"
#include "engine/assets/install_recipe.h"
#include "engine/assets/inventory.h"
#include "engine/assets/planning.h"
#include "engine/assets/service.h"
#include "engine/assets/state_store.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

namespace fs = std::filesystem;
using namespace ombrel::assets;

constexpr uint64_t kMaxManifestBytes = 16u << 20;

base::Result<Manifest> LoadManifest(const std::string& where) {
  if (where.starts_with("http://") || where.starts_with("https://")) {
    TRY(CheckDownloadURL(where));
    base::HttpClient client;
    base::HttpRequest req;
    req.url = where;
    req.max_body_bytes = kMaxManifestBytes;
    auto resp = TRY(client.Do(base::Context::Background(), req));
    if (resp.status < 200 || resp.status > 299) {
      return std::unexpected(base::Error::Format("fetch manifest: HTTP status {}", resp.status));
    }
    return DecodeManifest(resp.body);
  }
  const std::string bytes = TRY(base::ReadUserFile(where, kMaxManifestBytes));
  return DecodeManifest(bytes);
}

nlohmann::ordered_json Parsed(const base::Result<std::string>& encoded) {
  return encoded ? nlohmann::ordered_json::parse(*encoded) : nlohmann::ordered_json();
}

struct Folders {
  fs::path user, bundled, state, staging;
};

Folders FoldersOf(const Flags& flags) {
  const fs::path config = *flags.Get("config");
  return {*flags.Get("models"), flags.Get("bundled").value_or(""), config / "assets" / "state.json",
          config / "assets" / "staging"};
}

base::Error Plan(const Flags& flags) {
  const Manifest m = TRY(LoadManifest(*flags.Get("manifest")));
  const Folders f = FoldersOf(flags);
  StateStore store(f.state);
  const State state = TRY(store.Load());
  const Inventory inv = TRY(InventoryScanner(f.bundled, f.user).Scan(BuildScanRequest(m, state)));
  PrintJsonLine({{"inventory", Parsed(EncodeInventory(inv))}});
  const Preferences prefs{true, true, flags.Get("stt").value_or("")};
  for (const DownloadJob& j : PlanDownloads(m, state, prefs, inv)) {
    PrintJsonLine({{"assetId", j.AssetID}, {"downloadReason", j.DownloadReason}, {"revision", j.Asset.Revision}});
  }
  return {};
}

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

void DrawBar(const DownloadProgress& p) {
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(p.Progress * kWidth);
  fmt::print(stderr, "\r{} [{}{}] {:3.0f}% {}/{} bytes", p.AssetID, std::string(filled, '#'),
             std::string(kWidth - filled, ' '), p.Progress * 100, p.BytesComplete, p.BytesTotal);
}

// The asset service and its runner do the work, with the locks that keep this program and the
// application (or a second run) from meeting in the staging and models folders.
base::Error Install(const Flags& flags, const std::string& asset_id) {
  const Manifest m = TRY(LoadManifest(*flags.Get("manifest")));
  const ManifestAsset* asset = nullptr;
  for (const ManifestAsset& a : m.Assets) {
    if (a.ID == asset_id) asset = &a;
  }
  if (!asset) return base::Error::Format("asset {} is not in the manifest", asset_id);
  TRY(CheckInstallDir(*asset, m.Assets));
  const Folders f = FoldersOf(flags);

  // Only this asset: a job another program left "downloading" in the state is not ours to run.
  Manifest only = m;
  only.Assets = {*asset};
  const bool tty = ::isatty(STDERR_FILENO);
  std::atomic<Service*> service_ref{nullptr};
  ServiceConfig cfg;
  cfg.store = std::make_shared<StateStore>(f.state);
  cfg.manifest = only;
  cfg.downloader = NewResumableDownloader([&](const DownloadProgress& p) {
    if (tty) DrawBar(p);
    if (Service* s = service_ref.load()) s->UpdateProgress(p);
  });
  // Lets a job that waited for another program's install of this revision take it over.
  cfg.scanner = InventoryScanner(f.bundled, f.user);
  cfg.user_models_dir = f.user;
  cfg.bundled_models_dir = f.bundled;
  cfg.staging_dir = f.staging;
  Service service(std::move(cfg));
  service_ref = &service;

  TRY(service.Install(asset_id));
  base::CancelableContext run = base::WithCancel(base::Context::Background());
  std::thread watch = base::Thread("Assets", [&] {
    while (!run.ctx.WaitFor(std::chrono::milliseconds(100))) {
      if (g_interrupted) run.cancel();
    }
  });
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  base::Error err = service.Start(run.ctx);
  const bool interrupted = g_interrupted.load();
  run.cancel();
  watch.join();
  service_ref = nullptr;
  if (tty) fmt::print(stderr, "\n");
  if (interrupted) {
    // A transfer broken off keeps its staged part for the next run.
    TRY(service.Pause(asset_id));
    return base::Error::Format("interrupted: {}", asset_id);
  }
  const AssetState entry = service.Snapshot().State.Assets[asset->ID];
  if (entry.Status == kStatusErrored) return base::Error::New(entry.Error);
  if (entry.Status != kStatusDownloaded) {
    if (err) return err;
    return base::Error::Format("asset {} ended {}", asset_id, entry.Status);
  }
  const fs::path installed = TRY(InstallFolder(f.user, *asset));
  PrintJsonLine({{"assetId", asset->ID}, {"status", entry.Status}, {"revision", entry.Revision},
                 {"sha256", entry.SHA256}, {"path", installed.string()}});
  return {};
}

int RunAssets(const Command& self, Args args) {
  auto [flag_args, words] = SplitFlagsAndWords(args);
  static constexpr std::array<std::string_view, 5> kFlags{"manifest", "models", "config", "bundled", "stt"};
  auto flags = ParseFlags(flag_args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  for (const char* need : {"manifest", "models", "config"}) {
    if (!flags->Get(need)) return ReportUsage(self, fmt::format("--{} is required", need));
  }
  base::Error err;
  if (words.size() == 1 && words[0] == "plan") {
    err = Plan(*flags);
  } else if (words.size() == 2 && words[0] == "install") {
    err = Install(*flags, std::string(words[1]));
  } else {
    return ReportUsage(self, "expected \"plan\" or \"install ID\"");
  }
  if (err) return ReportError(self, err);
  return kExitOk;
}

const CommandRegistration kRegistration{Command{
    "assets", "plan|install ID --manifest URL|FILE --models DIR --config DIR [--bundled DIR] [--stt ID]",
    "plan model asset downloads, or download, verify and install one asset into the models folder",
    RunAssets}};

}  // namespace
}  // namespace ombrel::dev
