// ombrel-dev personalities list --config DIR: the personalities of a configuration folder, one
// JSON line each, as the personality store would list them for the local user (no account
// service is attached, so the viewer is "local-dev"). Listing only looks: unowned custom
// personalities are shown still unowned, and the file is not written.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/personalities/personality_service.h"
#include "base/errors/log.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

int RunPersonalities(const Command& self, Args args) {
  if (args.empty() || args[0] != "list") return ReportUsage(self, "unknown or missing action");
  static constexpr std::string_view kKnown[] = {"config"};
  base::Result<Flags> flags = ParseFlags(args.subspan(1), kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  std::optional<std::string> dir = flags->Get("config");
  if (!dir) return ReportUsage(self, "--config is required");
  base::LogSink previous = base::SetOutSink([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  app::PersonalityService service;
  service.startup(base::Context::Background(), *dir);
  const std::vector<app::Personality> list = service.previewPersonalities();
  base::SetOutSink(previous);
  for (const app::Personality& p : list) {
    base::JsonWriter w;
    app::WriteJson(w, p);
    auto line = w.Finish();
    if (!line) return ReportError(self, line.error());
    PrintJsonLine(nlohmann::ordered_json::parse(*line));
  }
  return kExitOk;
}

const CommandRegistration kRegistration{
    Command{"personalities", "list --config DIR",
            "list a configuration folder's personalities, one JSON line each", RunPersonalities}};

}  // namespace
}  // namespace ombrel::dev
