// ombrel-dev community search QUERY | packs GAME | install ID | uninstall ID | list | check
//   --config DIR --api URL: the community registry at the product API URL, with the game
// definitions and the registry folder of the configuration folder DIR. Prints the search
// result, the installation or the installations (after the update check, for check), one JSON
// line each.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/communitygames/community_service.h"
#include "app/gamelibrary/definition_service.h"
#include "app/shell/bridge/bridge_args.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

using nlohmann::json;

// One record as a line, keys sorted as the UI receives it.
template <typename T>
void PrintRecordLine(const T& record) {
  if (auto j = app::RecordJson(record)) PrintEncodedLine(j->dump());
}

int RunCommunity(const Command& self, Args args) {
  const FlagsAndWords split = SplitFlagsAndWords(args);
  static constexpr std::string_view kKnown[] = {"config", "api"};
  auto flags = ParseFlags(split.flags, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  const auto config = flags->Get("config");
  const auto api = flags->Get("api");
  const std::string verb = split.words.empty() ? "" : std::string(split.words[0]);
  const size_t want = verb == "list" || verb == "check" ? 1 : 2;
  if (!config || !api || split.words.size() != want ||
      (verb != "search" && verb != "packs" && verb != "install" && verb != "uninstall" && verb != "list" &&
       verb != "check"))
    return ReportUsage(self, "expected: search QUERY | packs GAME | install ID | uninstall ID | list | check, with --config DIR --api URL");
  const std::string word = want == 2 ? std::string(split.words[1]) : std::string();

  auto definitions = std::make_shared<app::GameDefinitionService>(bindings::newGameDefaultsService(),
                                                                  std::filesystem::path(*config) / "game-definitions");
  if (base::Error err = definitions->startup(nullptr))
    std::fprintf(stderr, "ombrel-dev community: Failed to load game definitions: %s\n", err.Message().c_str());
  app::CommunityGameServiceOptions o;
  o.definitions = definitions;
  o.baseURL = std::string(*api);
  o.configDir = std::string(*config);
  app::CommunityGameService community(std::move(o));

  if (verb == "search") {
    auto r = community.SearchGames(word, "downloads", "");
    if (!r) return ReportError(self, r.error());
    for (const auto& g : r->Games) PrintRecordLine(g);
  } else if (verb == "packs") {
    auto r = community.SearchGameProfiles(word, "downloads", "");
    if (!r) return ReportError(self, r.error());
    for (const auto& p : r->Packages) PrintRecordLine(p);
  } else if (verb == "install") {
    auto r = community.Install(word);
    if (!r) return ReportError(self, r.error());
    PrintRecordLine(*r);
  } else if (verb == "uninstall") {
    if (base::Error err = community.Uninstall(word)) return ReportError(self, err);
    PrintJsonLine({{"uninstalled", word}});
  } else if (verb == "check") {
    auto [installations, err] = community.CheckUpdates();
    if (err) return ReportError(self, err);
    for (const auto& i : installations) PrintRecordLine(i);
  } else {
    for (const auto& i : community.GetInstallations()) PrintRecordLine(i);
  }
  return kExitOk;
}

const CommandRegistration kRegistration{Command{
    "community", "search QUERY | packs GAME | install ID | uninstall ID | list | check --config DIR --api URL",
    "browse the community registry, install or remove community game packs and check them for updates",
    RunCommunity}};

}  // namespace
}  // namespace ombrel::dev
