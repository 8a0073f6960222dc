// ombrel-dev games pack validate FILE | games pack canonical FILE: reads a game pack (JSON or
// YAML) strictly and validates it; validate prints a summary line, canonical prints the pack's
// canonical JSON.
// ombrel-dev games list | show ID | create NAME --config DIR [--api URL]: the game library over
// a configuration folder, after the first-party catalogue sync against the product API at URL
// (without --api only local games and the catch-all exist). Prints the catalogue check, then
// the games, the stack, or the events and the new stack, one JSON line each.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/gamelibrary/catalogue_sync.h"
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "base/http/http_client.h"
#include "base/formats/json_encoder.h"
#include "gamepack/pack.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {

namespace {

class PrintedEvents final : public app::EventEmitter {
 public:
  void Emit(std::string_view name, std::string_view payload) override {
    PrintEncodedLine("{\"event\":" + nlohmann::json(std::string(name)).dump() + ",\"payload\":" +
                     std::string(payload) + "}");
  }
};

template <typename T>
base::Result<std::string> encoded(const T& record) {
  base::JsonWriter w;
  WriteJson(w, record);
  return w.Finish();
}

int RunLibrary(const Command& self, Args args) {
  const FlagsAndWords split = SplitFlagsAndWords(args);
  static constexpr std::string_view kKnown[] = {"config", "api"};
  auto flags = ParseFlags(split.flags, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  const auto config = flags->Get("config");
  const std::string_view verb = split.words.empty() ? "" : split.words[0];
  const size_t want = verb == "list" ? 1 : 2;
  if (!config || split.words.size() != want || (verb != "list" && verb != "show" && verb != "create"))
    return ReportUsage(self, "expected: list | show ID | create NAME, with --config DIR");
  auto defaults = bindings::newGameDefaultsService();
  if (const auto api = flags->Get("api")) {
    base::HttpClient http;
    base::Error err = app::startupFirstPartyGamePacks(base::Context::Background(), *config, *api, http, defaults.get());
    PrintEncodedLine("{\"gamePacks\":" + app::encodeGamePackDiagnostics(app::lastGamePackDiagnostics()) +
                     (err ? ",\"error\":" + nlohmann::json(err.Message()).dump() : std::string()) + "}");
  }
  auto definitions = std::make_shared<app::GameDefinitionService>(defaults, std::filesystem::path(*config) / "game-definitions");
  if (base::Error err = definitions->startup(std::make_shared<PrintedEvents>()))
    std::fprintf(stderr, "ombrel-dev games: Failed to load game definitions: %s\n", err.Message().c_str());
  if (verb == "list") {
    app::GameConfigService games(definitions);
    for (const auto& g : games.ListGames()) PrintEncodedLine(encoded(g));
    return kExitOk;
  }
  auto stack = verb == "show" ? definitions->GetDefinitions(std::string(split.words[1]))
                              : definitions->CreateGame(std::string(split.words[1]));
  if (!stack) return ReportError(self, stack.error());
  PrintEncodedLine(app::encodeDefinitionStack(*stack));
  return kExitOk;
}

}  // namespace

int RunGames(const Command& self, Args args) {
  if (!args.empty() && args[0] != "pack") return RunLibrary(self, args);
  if (args.size() != 3 || args[0] != "pack" || (args[1] != "validate" && args[1] != "canonical"))
    return ReportUsage(self, "expected: pack validate FILE, or pack canonical FILE");
  auto bytes = gamepack::ReadPackFile(std::string(args[2]));
  if (!bytes) return ReportError(self, base::Wrap(bytes.error(), "read pack"));
  auto pack = gamepack::Decode(*bytes);
  if (!pack) return ReportError(self, pack.error());
  if (args[1] == "validate") {
    PrintJsonLine({{"valid", true},
                   {"name", pack->Name},
                   {"targetGame", pack->TargetGame},
                   {"terminology", pack->Terminology.size()},
                   {"actions", pack->Definition.Actions.size()}});
    return kExitOk;
  }
  auto canonical = gamepack::Encode(*pack);
  if (!canonical) return ReportError(self, canonical.error());
  std::fwrite(canonical->data(), 1, canonical->size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{Command{
    "games", "pack validate FILE | pack canonical FILE | list | show ID | create NAME --config DIR [--api URL]",
    "read a game pack strictly; validate it, or print its canonical JSON; list, show or create games", RunGames}};
}  // namespace

}  // namespace ombrel::dev
