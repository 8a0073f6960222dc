// ombrel-dev bindings: the key-binding package from the shell.
//   validate F.yaml            reads an action-definition file as a binding file and prints its
//                              summary (with translation warnings and the outside-document
//                              rules' verdict), then one line per action
//   merge [--game ID] A.yaml…  prints the merged YAML of the files, the first winning
//   parse F [--format FMT] [--game ID]
//                              the file read by the parser the binding service would choose,
//                              as the parsed map in JSON, or the parser's error
//   active|hash --config DIR --profile-id ID [--defaults F.yaml]
//                              the merged map of a profile of DIR's "profiles.json" as JSON, or
//                              its bindings hash; F.yaml stands for its game's first-party
//                              definition
//   ai-parse F --gateway URL --config DIR [--game ID] [--token T] [--commit [--profile-id ID]]
//                              the file parsed with the AI gateway's help: the preview, and
//                              with --commit its snapshot (bindings_ai_parse.h)
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "base/formats/json_encoder.h"
#include "base/text/unicode.h"
#include "bindings/definitions/action_definition.h"
#include "bindings/binding_service.h"
#include "bindings/parsers/capped_file.h"
#include "bindings/definitions/definition_merge.h"
#include "bindings/definitions/definition_validation.h"
#include "bindings/definitions/definition_conversion.h"
#include "bindings/definitions/definition_yaml_reader.h"
#include "bindings/parsers/parser_parts.h"
#include "bindings/parsers/yaml_parser.h"
#include "engine/json/json_records.h"
#include "app/profiles/profile_views.h"
#include "ombrel-dev/bindings_ai_parse.h"
#include "ombrel-dev/dev_profiles.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

base::Result<std::string> ReadDefinitionFile(const std::string& path) {
  return TRY_WRAP(bindings::readCappedFile(path, bindings::kMaxDefinitionBytes),
                  fmt::format("read {}", path));
}

int Validate(const Command& self, const std::string& path) {
  bindings::yamlParser parser;
  base::Result<std::vector<bindings::DefaultActionDef>> actions = parser.parseYAMLFile(path);
  if (!actions) return ReportError(self, actions.error());
  base::Result<std::string> text = ReadDefinitionFile(path);
  if (!text) return ReportError(self, text.error());
  base::Result<bindings::ActionDefaultMap> doc = bindings::decodeDefinitionYAML(*text);
  if (!doc) return ReportError(self, doc.error());

  bindings::BindingMap bound;
  for (const bindings::DefaultActionDef& a : *actions) {
    if (auto def = bindings::convertDefault(a)) bound.emplace(a.ID, std::move(*def));
  }
  base::Error outside = bindings::ValidatePublicDefinition(*doc);
  nlohmann::ordered_json summary;
  summary["file"] = path;
  summary["schemaVersion"] = doc->SchemaVersion;
  summary["game"] = doc->Game;
  summary["actionCount"] = actions->size();
  summary["boundCount"] = bound.size();
  summary["categories"] = nlohmann::ordered_json::object();
  for (const auto& [category, n] : bindings::countBindingCategories(bound)) {
    summary["categories"][category] = n;
  }
  summary["warnings"] = parser.ParseWarnings();
  summary["publicRules"] = outside ? outside.Message() : "ok";
  PrintJsonLine(summary);
  for (const bindings::ActionSummary& s : bindings::definitionActionSummaries(*actions)) {
    PrintEncodedLine(engine::ToJson(s));
  }
  return kExitOk;
}

int Merge(const Command& self, Args args) {
  auto [flag_args, files] = SplitFlagsAndWords(args);
  static constexpr std::string_view kKnown[] = {"game"};
  base::Result<Flags> flags = ParseFlags(flag_args, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (files.empty()) return ReportUsage(self, "merge needs at least one file");
  std::vector<std::string> texts;
  std::string game = flags->Get("game").value_or("");
  for (std::string_view file : files) {
    base::Result<std::string> text = ReadDefinitionFile(std::string(file));
    if (!text) return ReportError(self, text.error());
    if (game.empty()) {
      // The first game a document states, where none is given.
      if (auto doc = bindings::decodeDefinitionYAML(*text)) game = doc->Game;
    }
    texts.push_back(std::move(*text));
  }
  base::Result<std::string> merged =
      bindings::MergeDefinitionContents(game.empty() ? "custom" : game, texts);
  if (!merged) return ReportError(self, merged.error());
  std::fwrite(merged->data(), 1, merged->size(), stdout);
  std::fflush(stdout);
  return kExitOk;
}

int Profile(const Command& self, std::string_view action, Args args) {
  static constexpr std::string_view kKnown[] = {"config", "profile-id", "defaults"};
  base::Result<Flags> flags = ParseFlags(args, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  std::optional<std::string> config = flags->Get("config");
  std::optional<std::string> id = flags->Get("profile-id");
  if (!config || !id) return ReportUsage(self, "--config and --profile-id are required");
  // Both actions only read the profile.
  base::Result<std::shared_ptr<app::ProfileService>> store = OpenProfileStore(*config, std::nullopt, true);
  if (!store) return ReportError(self, store.error());
  base::Result<std::shared_ptr<bindings::ProfileLookup>> profiles =
      app::NewBindingProfileLookup(**store);
  std::shared_ptr<bindings::gameDefaultsService> defaults = bindings::newGameDefaultsService();
  if (std::optional<std::string> file = flags->Get("defaults")) {
    std::optional<bindings::ProfileData> p = (*profiles)->GetProfile(*id);
    base::Result<std::string> text = ReadDefinitionFile(*file);
    if (!text) return ReportError(self, text.error());
    const std::string game = p ? std::string(base::TrimUnicodeSpace(p->GameID)) : std::string();
    auto publish = defaults->PrepareFirstPartyDefaults({{game, {*text}}}, {});
    if (!publish) return ReportError(self, publish.error());
    (*publish)();
  }
  std::shared_ptr<bindings::BindingService> service = bindings::NewBindingService(
      {.configDir = *config, .defaults = defaults, .profiles = *profiles});
  if (action == "hash") {
    PrintJsonLine({{"hash", service->ComputeBindingsHash(*id)}});
  } else {
    PrintEncodedLine(engine::ToJson(*service->GetActiveBindings(*id)));
  }
  return kExitOk;
}

int Parse(const Command& self, Args args) {
  auto [flag_args, files] = SplitFlagsAndWords(args);
  static constexpr std::string_view kKnown[] = {"format", "game"};
  base::Result<Flags> flags = ParseFlags(flag_args, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (files.size() != 1) return ReportUsage(self, "parse takes one file");
  std::shared_ptr<bindings::BindingService> service = bindings::NewBindingService({});
  bindings::ParseResult r = service->ParseFile(std::string(files[0]), flags->Get("format").value_or(""),
                                               flags->Get("game").value_or(""));
  if (!r.Error.empty()) return ReportError(self, base::Error::New(r.Error));
  // The parser's warnings go with the map, on standard error so the output stays one map.
  for (const std::string& warning : r.Warnings) {
    fmt::print(stderr, "ombrel-dev {}: warning: {}\n", self.name, warning);
  }
  PrintEncodedLine(engine::ToJson(r.Bindings));
  return kExitOk;
}

int RunBindings(const Command& self, Args args) {
  if (args.empty()) return ReportUsage(self, "an action is required");
  const std::string_view action = args[0];
  if (action == "validate") {
    if (args.size() != 2) return ReportUsage(self, "validate takes one file");
    return Validate(self, std::string(args[1]));
  }
  if (action == "merge") return Merge(self, args.subspan(1));
  if (action == "parse") return Parse(self, args.subspan(1));
  if (action == "active" || action == "hash") return Profile(self, action, args.subspan(1));
  if (action == "ai-parse") return RunAIParse(self, args.subspan(1));
  return ReportUsage(self, fmt::format("unknown action {}", action));
}

const CommandRegistration kRegistration{
    Command{"bindings",
            "validate F.yaml | merge [--game ID] A.yaml [B.yaml ...] | "
            "parse F [--format FMT] [--game ID] | "
            "active|hash --config DIR --profile-id ID [--defaults F.yaml] | "
            "ai-parse F --gateway URL --config DIR [--game ID] [--token T] [--commit [--profile-id ID]]",
            "check or merge action-definition files; parse a binding file; a profile's merged "
            "bindings or their hash; a file parsed with the AI gateway's help",
            RunBindings}};

}  // namespace
}  // namespace ombrel::dev
