// ombrel-dev analytics: switches product analytics on against a product API, records one client
// session, waits for the queue to be sent and switches it off again, printing what happened at
// each step and which analytics files exist.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/analytics/service.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

nlohmann::ordered_json Files(const std::filesystem::path& dir) {
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

template <typename Pred>
bool WaitFor(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

int RunAnalytics(const Command& self, Args args) {
  static constexpr std::string_view kKnown[] = {"api", "dir"};
  auto flags = ParseFlags(args, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  const auto api = flags->Get("api");
  const auto dir = flags->Get("dir");
  if (!api || !dir) return ReportUsage(self, "--api and --dir are required");

  app::ProductAnalyticsOptions o;
  o.dir = *dir;
  o.apiBaseURL = *api;
  o.appVersion = "0.0.0-dev";
  app::ProductAnalyticsService analytics(std::move(o));
  const auto guest = std::make_shared<const app::productAnalyticsAuthAuthority>(
      app::productAnalyticsAuthAuthority{true, false, "guest", 1});
  analytics.SetUsageAuthority([guest] { return guest; });
  analytics.Start(base::Context::Background(), false, 1, std::chrono::milliseconds(0));
  PrintJsonLine({{"step", "started"}, {"enabled", analytics.snapshot().enabled}, {"files", Files(*dir)}});

  if (auto err = analytics.ApplyEnabled(true)) return ReportError(self, err);
  if (!WaitFor([&] { return analytics.snapshot().enabled; })) {
    return ReportError(self, base::Error::New("analytics did not become enabled"));
  }
  (void)analytics.recordClientSessionForAuthority(guest);
  // The session's two events ("app_started" and the start-up measurement) numbered and gone.
  const bool sent = WaitFor([&] {
    const auto now = analytics.snapshot();
    return now.state.SequenceNumber >= 2 && now.queue.empty();
  });
  const auto s = analytics.snapshot();
  PrintJsonLine({{"step", "enabled"},
                 {"privacy_epoch", s.privacyEpoch},
                 {"installation_id_hash", app::hashAnalyticsIdentifier(s.installationID)},
                 {"queue_sent", sent},
                 {"files", Files(*dir)}});

  base::Error off = analytics.ApplyEnabled(false);
  PrintJsonLine({{"step", "disabled"},
                 {"privacy_epoch", analytics.snapshot().privacyEpoch},
                 {"error", off ? off.Message() : ""},
                 {"files", Files(*dir)}});
  auto stopping = base::WithTimeout(base::Context::Background(), std::chrono::seconds(2));
  analytics.Shutdown(stopping.ctx);
  return sent && !off ? kExitOk : kExitFailure;
}

const CommandRegistration kRegistration{Command{
    "analytics", "--api URL --dir DIR",
    "switch product analytics on against a product API, send one client session, switch it off", RunAnalytics}};

}  // namespace
}  // namespace ombrel::dev
