// ombrel-dev profiles: the profiles of a configuration folder through the application's
// profile store, each printed as one JSON line in the record's JSON form.
//   list --config DIR                      every profile the viewer may read
//   show ID --config DIR                   one profile
//   create NAME [--game G] --config DIR    a new profile for game ID G ("custom" without)
//   update ID --patch F.json --config DIR  a patch: the keys of F.json's object are the fields
//   activate ID --config DIR               the active flag, which lives in memory only
//   delete ID --config DIR                 prints {"deleted": ID}
// --account EMAIL views as that signed-in account; without it the viewer is signed out and
// claims nothing.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/files/read_file.h"
#include "app/profiles/profile_json.h"
#include "base/formats/bounded_json.h"
#include "ombrel-dev/cli.h"
#include "ombrel-dev/dev_profiles.h"

namespace ombrel::dev {
namespace {

base::Error PrintProfile(const app::Profile& p) {
  std::string line = TRY(app::EncodeProfile(p));
  PrintJsonLine(nlohmann::ordered_json::parse(line));
  return {};
}

base::Result<std::string> ReadText(const std::string& path) {
  return base::ReadUserFile(path, kMaxDevInputBytes);
}

base::Result<app::Profile> Shown(app::ProfileService& store, const std::string& id) {
  std::optional<app::Profile> p = store.GetProfile(id);
  if (!p) return base::Failf("profile not found: {}", id);
  return *p;
}

base::Error Update(app::ProfileService& store, const std::string& id, const std::string& patch_path) {
  const std::string text = TRY(ReadText(patch_path));
  if (base::Error err = base::CheckJsonNesting(text)) return base::Wrap(err, patch_path);
  nlohmann::json patch = base::ParseJson(text);
  if (patch.is_discarded() || !patch.is_object()) {
    return base::Error::Format("{}: the patch is not a JSON object", patch_path);
  }
  std::vector<std::string> fields;
  for (const auto& [key, value] : patch.items()) fields.push_back(key);
  patch["id"] = id;
  app::Profile incoming = TRY_WRAP(app::DecodeProfile(patch.dump()), patch_path);
  TRY(store.updateProfile(fields, incoming));
  return PrintProfile(TRY(Shown(store, id)));
}

base::Error Run(std::string_view action, const std::vector<std::string_view>& words,
                const Flags& flags) {
  const std::shared_ptr<app::ProfileService> store =
      TRY(OpenProfileStore(*flags.Get("config"), flags.Get("account"), action == "list" || action == "show"));
  const std::string arg = words.size() > 1 ? std::string(words[1]) : "";
  if (action == "list") {
    for (const app::Profile& p : store->GetProfiles()) TRY(PrintProfile(p));
    return {};
  }
  if (action == "show") return PrintProfile(TRY(Shown(*store, arg)));
  if (action == "create") {
    const std::string game = flags.Get("game").value_or("");
    return PrintProfile(TRY(store->CreateProfile(arg, game, game.empty() ? "custom" : game)));
  }
  if (action == "update") return Update(*store, arg, *flags.Get("patch"));
  if (action == "activate") {
    TRY(store->SetActiveProfile(arg));
    return PrintProfile(TRY(Shown(*store, arg)));
  }
  TRY(store->DeleteProfile(arg));
  PrintJsonLine({{"deleted", arg}});
  return {};
}

int RunProfiles(const Command& self, Args args) {
  FlagsAndWords split = SplitFlagsAndWords(args);
  static constexpr std::string_view kKnown[] = {"config", "game", "patch", "account"};
  base::Result<Flags> flags = ParseFlags(split.flags, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (split.words.empty()) return ReportUsage(self, "missing action");
  const std::string_view action = split.words[0];
  const bool known = action == "list" || action == "show" || action == "create" ||
                     action == "update" || action == "activate" || action == "delete";
  if (!known) return ReportUsage(self, "unknown action");
  const size_t want = action == "list" ? 1 : 2;
  if (split.words.size() != want) return ReportUsage(self, "wrong number of arguments");
  if (!flags->Get("config")) return ReportUsage(self, "--config is required");
  if (flags->Get("game") && action != "create") return ReportUsage(self, "--game is for create");
  if (flags->Get("patch").has_value() != (action == "update")) {
    return ReportUsage(self, "update takes --patch F.json, and only update");
  }
  if (base::Error err = Run(action, split.words, *flags)) return ReportError(self, err);
  return kExitOk;
}

const CommandRegistration kRegistration{Command{
    "profiles",
    "list|show ID|create NAME [--game G]|update ID --patch F.json|activate ID|delete ID "
    "--config DIR [--account EMAIL]",
    "list, show, create, update, activate or delete the profiles of a configuration folder",
    RunProfiles}};

}  // namespace
}  // namespace ombrel::dev
