// The gateway's answer to a starter request: decoded, checked against a fixed profile and
// request, stored into a cache file and offered for reuse. The first byte can patch the
// answer's versions, fingerprints and times to the request's, so the mapping checks are
// reached; the rest is the body.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/tooling/starter_cache.h"
#include "app/tooling/starter_request.h"
#include "app/tooling/starter_response.h"
#include "base/formats/json_encoder.h"
#include "fuzz_check.h"

namespace {

using namespace ombrel;

engine::EffectiveAction Action(const char* id, const char* description, const char* category) {
  engine::EffectiveAction a;
  a.ID = id;
  a.Description = description;
  a.Category = category;
  engine::BindingDef b;
  b.Type = "keyboard";
  b.Key = "K";
  a.Binding = b;
  a.Translations = {{"de-DE", "Springen"}};
  return a;
}

struct Fixture {
  app::StarterProfile profile;
  std::vector<engine::EffectiveAction> actions;
  app::starterAPIRequest request;
  Fixture() {
    profile.ID = "prof";
    profile.Name = "Pilot";
    profile.GameName = "Game";
    profile.GameID = "game";
    profile.AlwaysConfirmActions = {"eject"};
    profile.ManualCommands = {{"open the map", {"map"}, "map"}};
    profile.SequenceTriggers = {"combat mode"};
    actions = {Action("jump", "Jump", "Movement"), Action("eject", "Eject", "Safety"),
               Action("boost", "Boost", "Movement")};
    request = app::buildStarterAPIRequest(&profile, actions, "de", "").value();
    request.InputPolicyID = "in";
    request.OutputPolicyID = "out";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Fixture f;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string_view body = fuzz::Text(data + 1, size - 1);
  base::Result<app::starterAPIResponse> decoded = app::DecodeStarterResponse(body);
  if (!decoded) return 0;
  const base::Time now = base::Time::FromUnix(1800000000);
  if (mode & 1) {
    decoded->Version = 1;
    decoded->GenerationVersion = app::kStarterGenerationVersion;
    decoded->PromptVersion = app::kStarterPromptVersion;
    decoded->BindingScopeFingerprint = f.request.BindingScopeFingerprint;
    decoded->ActionSchemaFingerprint = f.request.ActionSchemaFingerprint;
  }
  if (mode & 2) {
    decoded->GeneratedAt = now;
    decoded->ExpiresAt = now.Add(std::chrono::seconds(604800));
  }
  // What was read can be written again.
  base::JsonWriter w;
  app::WriteJson(w, *decoded);
  (void)w.Finish();

  auto validated = app::validateStarterResponse(f.profile, f.actions, &*decoded, now, f.request);
  if (!validated) return 0;
  FUZZ_CHECK(!validated->entries.empty() && validated->entries.size() <= 20);
  for (const auto& [code, count] : validated->response.Rejected) {
    FUZZ_CHECK(count > 0);
    FUZZ_CHECK(std::find(app::kStarterRejectionCodes.begin(), app::kStarterRejectionCodes.end(),
                         code) != app::kStarterRejectionCodes.end());
  }
  resolver::CacheFile file;
  if (mode & 4) {
    // A learned entry with a new entry's phrase: that one is dropped at storing.
    file.Entries.push_back(validated->entries.front());
    file.Entries.back().Source = "learned";
  }
  app::StarterGenerationResult result = app::starterResultFromValidated(*validated);
  if (app::applyStarterEntriesToFile(&file, "prof", *validated, f.request, result)) return 0;
  FUZZ_CHECK(result.Accepted > 0);
  (void)resolver::EncodeCacheFile(file);
  auto reused = app::reusableStarterResultFromFile(
      file, "prof", now, f.request, [](const std::string&) { return true; }, nullptr);
  if (reused) FUZZ_CHECK(reused->Reused && reused->Accepted <= result.Accepted);
  return 0;
}
