// One start of the application's usage statistics, for the restart soak
// (tests/scripts/analytics_restarts.py): product analytics from the choice the run before kept,
// anonymous statistics held, the consent gate for one owner ("guest" or an account user ID)
// signed in from the start, all against the product API at URL. An owner asked for a choice
// (the first start of a guest's folder) turns sharing on as the settings page does. Prints the state every 50 ms as one JSON line, and
// quits cleanly on SIGTERM; the soak kills it with SIGKILL as well. With ANALYTICS_RESTARTS_QUIET
// set the line holds only what can be read without the gate's sync.
//
// Usage: analytics-restarts-run FOLDER URL OWNER AHEAD
//   AHEAD: seconds the run's clock is ahead of the system's, so that the retry delays an earlier
//   run set have passed (the soak gives each start a later clock, as time passes between starts).
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/analytics/service.h"
#include "app/anonymousstatistics/service.h"
#include "app/usagestatistics/service.h"
#include "base/files/atomic_file.h"
#include "base/http/http_client.h"
#include "base/files/read_file.h"
#include "base/formats/bounded_json.h"
#include "configfile/atomic_write.h"

namespace {

namespace fs = std::filesystem;
using namespace ombrel;

volatile std::sig_atomic_t quit = 0;

// The account service of one owner, signed in from the start and never changing.
class FixedAccount final : public app::UsageStatisticsAccount {
 public:
  FixedAccount(fs::path dir, std::string url, const std::string& owner)
      : dir_(std::move(dir)), url_(std::move(url)),
        authority_(std::make_shared<const app::productAnalyticsAuthAuthority>(
            app::productAnalyticsAuthAuthority{true, false, owner, 1})) {}
  std::shared_ptr<const app::productAnalyticsAuthAuthority> authority() override { return authority_; }
  app::authSessionOrigin currentSessionOrigin() override { return {"session-token", 1, false}; }
  bool sessionOriginMatches(const app::authSessionOrigin&) override { return true; }
  base::Result<std::string> apiRequestWithContext(const base::Context& ctx, std::string_view method,
                                                  std::string_view path, const std::optional<std::string>& body,
                                                  std::string_view token) override {
    base::HttpRequest req;
    req.method = std::string(method);
    req.url = url_ + std::string(path);
    req.bearer_token = std::string(token);
    if (body) {
      req.AddHeader("Content-Type", "application/json");
      req.body = *body;
    }
    req.timeout = std::chrono::seconds(5);
    auto reply = http_.Do(ctx, req);
    if (!reply) return base::Fail(reply.error());
    if (reply->status < 200 || reply->status > 299) return base::Fail(base::Error::New("status"));
    return reply->body;
  }
  app::Unsubscribe addAuthStateListener(app::authStateListener) override { return [] {}; }
  std::string apiBaseURL() override { return url_; }
  fs::path configDir() override { return dir_; }

 private:
  fs::path dir_;
  std::string url_;
  std::shared_ptr<const app::productAnalyticsAuthAuthority> authority_;
  base::HttpClient http_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: analytics-restarts-run FOLDER URL OWNER AHEAD\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const std::string url = argv[2];
  const std::string owner = argv[3];
  const auto ahead = std::chrono::seconds(std::stoll(argv[4]));
  auto now = [ahead] { return base::Time::FromTimePoint(std::chrono::system_clock::now()).Add(ahead); };
  std::signal(SIGTERM, [](int) { quit = 1; });
  // As the application's start does: temporary files a killed run left beside the stores.
  base::RemoveStaleAtomicTemps(dir, 3);

  // The settings' "productAnalytics" and its epoch.
  const fs::path choiceFile = dir / "choice.json";
  bool wanted = false;
  uint64_t epoch = 1;
  if (auto bytes = base::ReadUserFile(choiceFile, 4096)) {
    const auto j = base::ParseJson(*bytes);
    if (j.is_object()) {
      wanted = j.value("wanted", false);
      epoch = j.value("epoch", uint64_t{1});
    }
  }
  const bool first = !fs::exists(dir / std::string(app::kUsageStatisticsConsentFile));

  app::ProductAnalyticsOptions po;
  po.dir = dir / "analytics";
  po.apiBaseURL = url;
  po.appVersion = "1.0.0";
  po.now = now;
  app::ProductAnalyticsService product(std::move(po));
  app::AnonymousStatisticsService anonymous(app::AnonymousStatisticsOptions{
      .dir = dir / "anonymous-statistics", .apiBaseURL = url, .appVersion = "1.0.0", .http = nullptr, .now = now});
  auto account = std::make_shared<FixedAccount>(dir, url, owner);
  app::UsageStatisticsOptions go{account, &product, &anonymous, nullptr, nullptr, now, nullptr, nullptr};
  go.saveProductChoice = [&](bool w, uint64_t e) {
    (void)configfile::WriteAtomic(choiceFile, nlohmann::json{{"wanted", w}, {"epoch", e}}.dump());
  };
  app::UsageStatisticsService gate(std::move(go));

  product.Start(base::Context::Background(), wanted, epoch, std::chrono::milliseconds(100));
  anonymous.Start(base::Context::Background(), "objected", 1);
  gate.start(base::Context::Background(), "");

  // A funnel milestone of its own for each of the first starts, so that anonymous statistics
  // have something queued at starts with the collector down too (each is once-only).
  static constexpr const char* kMilestones[] = {
      "welcome_completed",    "game_discovery_completed", "account_choice_viewed", "audio_setup_completed",
      "profile_setup_started", "setup_ready",             "tour_started",          "tour_completed",
      "onboarding_started",   "auth_screen_viewed",       "guest_mode_selected",   "tour_skipped"};
  const size_t index = static_cast<size_t>(ahead.count() / 20);
  bool recorded = index >= std::size(kMilestones);
  bool chose = !first;
  // Quiet: the state is read without the gate's sync, so that only the gate's own loop makes its
  // checks (GetState, as the settings page calls it, starts one that is due).
  const bool quiet = std::getenv("ANALYTICS_RESTARTS_QUIET") != nullptr;
  while (!quit) {
    if (quiet) {
      const auto p = product.snapshot();
      std::printf("%s\n", nlohmann::json{{"enabled", gate.allowed()}, {"analytics", p.enabled}, {"id", p.installationID},
                                         {"queue", p.queue.size()}}.dump().c_str());
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    auto state = gate.GetState();
    if (!chose && state.Ready && state.Decision == "unset") {
      state = gate.SetEnabled(state.Owner, state.Epoch, true);
      chose = true;
    }
    if (!recorded && state.Enabled) {
      anonymous.RecordMilestone(kMilestones[index], {{"result", std::string("success")}});
      recorded = true;
    }
    const auto p = product.snapshot();
    const auto a = anonymous.snapshot();
    nlohmann::json line = {{"owner", state.Owner},          {"ready", state.Ready},
                           {"enabled", state.Enabled},      {"warning", state.Warning},
                           {"analytics", p.enabled},        {"id", p.installationID},
                           {"queue", p.queue.size()},       {"anonymous_queue", a.Queue.size()},
                           {"anonymous_milestones", a.Milestones.size()}};
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  gate.shutdown();
  auto stopping = base::WithTimeout(base::Context::Background(), std::chrono::seconds(2));
  product.Shutdown(stopping.ctx);
  (void)anonymous.Shutdown(stopping.ctx);
  return 0;
}
