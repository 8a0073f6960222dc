// ombrel-dev corrections list --config DIR --profile-id ID
// ombrel-dev corrections add --config DIR --profile-id ID --phrase P --wrong ACTION
//                            --correct ACTION [--action-type TYPE] [--game-id ID]
// A profile's corrections in "corrections_<ID>.json" of a configuration folder, through the
// correction service, signed in as the developer account "ombrel-dev" under a fixed developer
// input policy (a pipeline would set it). The profile must be one of the folder's profiles.
// list prints one JSON line per correction; add prints the stored correction.
#include <nlohmann/json.hpp>

#include "app/commands/correction_service.h"
#include "base/formats/json_encoder.h"
#include "engine/commandtext/command_text.h"
#include "ombrel-dev/cli.h"
#include "ombrel-dev/dev_account.h"
#include "ombrel-dev/dev_profiles.h"

namespace ombrel::dev {
namespace {

using nlohmann::ordered_json;

constexpr const char* kDevInputContext = "ombrel-dev-input-context";
constexpr const char* kDevInputPolicy = "ombrel-dev-input";

// The profiles of the configuration folder, as the profile store shows them to a signed-out
// viewer: a correction is only ever written for a profile that exists.
class StoredProfiles final : public app::CommandProfileSource {
 public:
  explicit StoredProfiles(std::shared_ptr<app::ProfileService> store) : store_(std::move(store)) {}
  std::vector<app::CommandProfile> GetProfiles() override { return {}; }
  std::optional<app::CommandProfile> GetProfile(const std::string& id) override {
    std::optional<app::Profile> p = store_->GetProfile(id);
    if (!p) return std::nullopt;
    return app::CommandProfile{p->ID, p->Name, {}, {}};
  }
  std::optional<app::CommandProfile> GetProfileForViewerScope(const std::string& id,
                                                              const app::CommandViewerScope&) override {
    return GetProfile(id);
  }
  void SetManualCommandChangeHandler(std::function<void(const std::string&)>) override {}

 private:
  std::shared_ptr<app::ProfileService> store_;
};

int PrintEntry(const Command& self, const resolver::CorrectionEntry& e) {
  base::JsonWriter w;
  resolver::WriteJson(w, e);
  auto line = w.Finish();
  if (!line) return ReportError(self, line.error());
  PrintJsonLine(ordered_json::parse(*line));
  return kExitOk;
}

int RunCorrections(const Command& self, Args args) {
  if (args.empty() || (args[0] != "list" && args[0] != "add")) {
    return ReportUsage(self, "want list or add");
  }
  const bool add = args[0] == "add";
  static constexpr std::string_view kKnown[] = {"config", "profile-id", "phrase", "wrong",
                                                "correct", "action-type", "game-id"};
  base::Result<Flags> flags = ParseFlags(args.subspan(1), kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  std::vector<const char*> required = {"config", "profile-id"};
  if (add) required.insert(required.end(), {"phrase", "wrong", "correct"});
  for (const char* name : required) {
    if (!flags->Get(name)) return ReportUsage(self, fmt::format("--{} is required", name));
  }
  const std::string profile = *flags->Get("profile-id");

  base::Result<std::shared_ptr<app::ProfileService>> profiles = OpenProfileStore(*flags->Get("config"), std::nullopt, !add);
  if (!profiles) return ReportError(self, profiles.error());
  app::CorrectionService service(std::make_shared<DevAccount>("ombrel-dev"),
                                 std::make_shared<StoredProfiles>(*profiles));
  service.Wire(nullptr, std::make_shared<resolver::FileCorrectionStore>(*flags->Get("config")),
               nullptr);
  service.setCorrectionPolicyProvider(
      [] { return app::CorrectionPolicy{kDevInputContext, kDevInputPolicy}; });
  service.setCorrectionPolicyMutationGate(
      [](const std::string&, const std::string&, const std::function<void()>& change) {
        change();
        return true;
      });

  if (add) {
    const std::string phrase = *flags->Get("phrase");
    if (base::Error err = service.SubmitCorrection(
            profile, phrase, *flags->Get("wrong"), *flags->Get("correct"),
            flags->Get("action-type").value_or("single_action"),
            flags->Get("game-id").value_or(""), kDevInputPolicy)) {
      return ReportError(self, err);
    }
  }
  auto list = service.GetCorrections(profile);
  if (!list) return ReportError(self, list.error());
  const std::string wanted = add ? commandtext::Canonical(*flags->Get("phrase")) : "";
  for (const resolver::CorrectionEntry& e : *list) {
    if (add && (e.CanonicalPhrase != wanted || e.InputPolicyID != kDevInputPolicy)) continue;
    if (int rc = PrintEntry(self, e); rc != kExitOk) return rc;
  }
  return kExitOk;
}

const CommandRegistration kRegistration{Command{
    "corrections",
    "list --config DIR --profile-id ID | add --config DIR --profile-id ID --phrase P "
    "--wrong ACTION --correct ACTION [--action-type TYPE] [--game-id ID]",
    "list or add a profile's corrections through the correction service", RunCorrections}};

}  // namespace
}  // namespace ombrel::dev
