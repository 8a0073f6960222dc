#include "app/tooling/starter_request.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "app/tooling/starter_text.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "engine/records/binding_def.h"
#include "engine/speechlang/speechlang.h"
#include "gamepack/record/pack_record.h"

namespace ombrel::app {
namespace {

constexpr size_t kDescriptionRunes = 240;
constexpr size_t kTranslationRunes = 480;
constexpr size_t kCategoryRunes = 120;
constexpr size_t kLabelRunes = 80;
constexpr size_t kExecutableRunes = 128;
constexpr const char* kEnglishLocale = "en-US";
constexpr const char* kTranslationDomain = "ombrel-effective-action-translation-v1";

struct bindingScopeEntry {
  std::string actionID;
  std::string bindingSetID;
  engine::BindingDef binding;
};

bool contentUnavailable(const StarterProfile& p) {
  if (p.GameContentUnavailable) return true;
  if (p.GameContent) return false;
  return gamepack::IsUnshippedGameID(base::TrimUnicodeSpace(p.GameID));
}

std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string folderOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash));
}

void writeExecutable(base::JsonWriter& w, const starterAPIExecutable& e) {
  w.BeginObject()
      .StringField("executable_basename", e.ExecutableBasename)
      .StringField("parent_folder_basename", e.ParentFolderBasename)
      .EndObject();
}

void writeAction(base::JsonWriter& w, const starterAPIAction& a) { WriteJson(w, a); }

}  // namespace

void WriteJson(base::JsonWriter& w, const starterAPIAction& a) {
  w.BeginObject()
      .StringField("action_id", a.ActionID)
      .StringField("description", a.Description)
      .MapField("translations", a.Translations, base::WriteString, base::kOmitEmpty)
      .StringField("category", a.Category)
      .StringField("successive_calls", a.SuccessiveCalls)
      .StringField("action_type", a.ActionType)
      .BoolField("confirmation_required", a.ConfirmationRequired)
      .BoolField("starter_eligible", a.StarterEligible)
      .EndObject();
}

void WriteJson(base::JsonWriter& w, const starterAPIRequest& r) {
  w.BeginObject()
      .IntField("version", r.Version)
      .StringField("generation_version", r.GenerationVersion)
      .StringField("prompt_version", r.PromptVersion)
      .StringField("profile_display_name", r.ProfileDisplayName)
      .StringField("software_display_name", r.SoftwareDisplayName)
      .StringField("supported_game_id", r.SupportedGameID, base::kOmitEmpty)
      .StringField("game_id", r.GameID, base::kOmitEmpty);
  if (r.GameContent) {
    w.Key("game_content");
    WriteJson(w, *r.GameContent);
  }
  w.MapField("bindings", r.Bindings, [](base::JsonWriter& jw, const std::string& raw) { jw.Raw(raw); },
             base::kOmitEmpty)
      .ArrayField("executables", r.Executables, writeExecutable)
      .StringField("binding_scope_fingerprint", r.BindingScopeFingerprint)
      .StringField("action_schema_fingerprint", r.ActionSchemaFingerprint)
      .StringField("speech_locale", r.SpeechLocale)
      .StringField("response_locale", r.ResponseLocale)
      .StringField("input_context_id", r.InputContextID)
      .StringField("input_policy_id", r.InputPolicyID)
      .StringField("output_policy_id", r.OutputPolicyID)
      .ArrayField("actions", r.Actions, writeAction)
      .EndObject();
}

base::Result<std::string> EncodeStarterRequest(const starterAPIRequest& request) {
  base::JsonWriter w;
  WriteJson(w, request);
  return w.Finish();
}

std::string starterSHA256(const std::function<void(base::JsonWriter&)>& write) {
  base::JsonWriter w;
  write(w);
  base::Result<std::string> bytes = w.Finish();
  return bytes ? base::Sha256Hex(*bytes) : std::string();
}

bool starterSafeBasename(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

std::vector<starterAPIExecutable> starterExecutableLabels(
    const std::vector<std::string>& linkedExecutables) {
  std::vector<starterAPIExecutable> out;
  std::set<std::pair<std::string, std::string>> seen;  // lower case
  for (const std::string& linked : linkedExecutables) {
    std::string path(base::TrimUnicodeSpace(linked));
    std::replace(path.begin(), path.end(), '\\', '/');
    starterAPIExecutable e{normaliseStarterText(lastElement(path), kExecutableRunes),
                           normaliseStarterText(lastElement(folderOf(path)), kExecutableRunes)};
    if (!starterSafeBasename(e.ExecutableBasename) || !starterSafeBasename(e.ParentFolderBasename)) {
      continue;
    }
    if (!seen.emplace(base::ToLowerSimple(e.ExecutableBasename),
                      base::ToLowerSimple(e.ParentFolderBasename))
             .second) {
      continue;
    }
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.ExecutableBasename, a.ParentFolderBasename) <
           std::tie(b.ExecutableBasename, b.ParentFolderBasename);
  });
  return out;
}

std::string starterSupportedGameID(const std::string& gameID, bool catalogueGameEnabled) {
  const std::string id(base::TrimUnicodeSpace(gameID));
  return catalogueGameEnabled && !id.empty() && id != "custom" ? id : std::string();
}

std::string starterActionType(const engine::EffectiveAction& action) {
  if (!action.Binding) return "";
  const std::string type(base::TrimUnicodeSpace(action.Binding->Type));
  return type.empty() ? "keyboard" : type;
}

std::map<std::string, std::string> effectiveStarterTranslations(
    const std::map<std::string, std::string>& translations, const std::string& speechLocale) {
  const std::string locale = speechlang::Locale(speechLocale);
  if (locale == kEnglishLocale) return {};
  auto it = translations.find(locale);
  if (it == translations.end() || base::TrimUnicodeSpace(it->second).empty()) return {};
  std::string text = normaliseStarterText(it->second, kTranslationRunes);
  if (text.empty()) return {};
  return {{locale, std::move(text)}};
}

std::map<std::string, std::string> effectiveActionTranslationFingerprints(
    const std::vector<engine::EffectiveAction>& actions) {
  std::map<std::string, std::string> out;
  for (const speechlang::Language& language : speechlang::SupportedLanguages) {
    if (language.Locale == kEnglishLocale) continue;
    std::vector<std::tuple<std::string, std::string, std::string>> rows;
    for (const engine::EffectiveAction& a : actions) {
      if (!a.Binding) continue;
      auto it = a.Translations.find(language.Locale);
      std::string id(base::TrimUnicodeSpace(a.ID));
      std::string description = normaliseStarterText(a.Description, kDescriptionRunes);
      std::string translation =
          it == a.Translations.end() ? "" : normaliseStarterText(it->second, kTranslationRunes);
      if (id.empty() || description.empty() || translation.empty()) continue;
      rows.emplace_back(std::move(id), std::move(description), std::move(translation));
    }
    std::sort(rows.begin(), rows.end());
    out[language.Locale] = starterSHA256([&](base::JsonWriter& w) {
      w.BeginObject()
          .StringField("domain", kTranslationDomain)
          .StringField("locale", language.Locale)
          .ArrayField("actions", rows, [](base::JsonWriter& jw, const auto& row) {
            jw.BeginObject()
                .StringField("action_id", std::get<0>(row))
                .StringField("canonical_description", std::get<1>(row))
                .StringField("translation", std::get<2>(row))
                .EndObject();
          })
          .EndObject();
    });
  }
  return out;
}

base::Result<starterAPIRequest> buildStarterAPIRequest(
    const StarterProfile* profile, const std::vector<engine::EffectiveAction>& actions,
    const std::string& speechLocaleTag, const std::string& responseLocaleTag) {
  if (!profile) return base::Fail(base::Error::New("profile not found"));
  if (contentUnavailable(*profile)) return base::Fail(base::Error::New("game content is unavailable"));
  starterAPIRequest r;
  r.SpeechLocale = speechlang::Locale(speechLocaleTag);
  r.ResponseLocale = base::TrimUnicodeSpace(responseLocaleTag).empty()
                         ? r.SpeechLocale
                         : speechlang::Locale(responseLocaleTag);

  const std::set<std::string> confirm(profile->AlwaysConfirmActions.begin(),
                                      profile->AlwaysConfirmActions.end());
  std::vector<bindingScopeEntry> scope;
  for (const engine::EffectiveAction& a : actions) {
    if (!a.Binding || a.Binding->Composite) continue;
    starterAPIAction s;
    s.ActionID = a.ID;
    s.Description = normaliseStarterText(a.Description, kDescriptionRunes);
    s.Category = normaliseStarterText(a.Category, kCategoryRunes);
    s.ActionType = starterActionType(a);
    if (base::TrimUnicodeSpace(a.ID).empty() || s.Description.empty() || s.Category.empty() ||
        s.ActionType.empty()) {
      return base::Fail(base::Error::New("bound action metadata is incomplete"));
    }
    s.Translations = effectiveStarterTranslations(a.Translations, r.SpeechLocale);
    s.SuccessiveCalls = engine::NormaliseSuccessiveCalls(a.SuccessiveCalls);
    s.ConfirmationRequired = confirm.contains(a.ID);
    s.StarterEligible = !s.ConfirmationRequired;
    r.Actions.push_back(std::move(s));
    scope.push_back({a.ID, std::string(base::TrimUnicodeSpace(a.BindingSetID)), *a.Binding});
  }
  if (r.Actions.empty()) return base::Fail(base::Error::New("no bound actions are available"));
  std::sort(r.Actions.begin(), r.Actions.end(),
            [](const auto& a, const auto& b) { return a.ActionID < b.ActionID; });
  std::sort(scope.begin(), scope.end(), [](const auto& a, const auto& b) {
    return std::tie(a.actionID, a.bindingSetID) < std::tie(b.actionID, b.bindingSetID);
  });

  r.ProfileDisplayName = normaliseStarterText(profile->Name, kLabelRunes);
  r.SoftwareDisplayName = normaliseStarterText(profile->GameName, kLabelRunes);
  if (r.ProfileDisplayName.empty() || r.SoftwareDisplayName.empty()) {
    return base::Fail(base::Error::New("profile labels are required"));
  }
  r.Version = 1;
  r.GenerationVersion = kStarterGenerationVersion;
  r.PromptVersion = kStarterPromptVersion;
  r.GameID = std::string(
      base::TrimUnicodeSpace(profile->ResolveGameID.empty() ? profile->GameID : profile->ResolveGameID));
  r.EffectiveGameID = r.GameID;
  r.GameContent = gateway::CloneContent(profile->GameContent ? &*profile->GameContent : nullptr);
  r.SupportedGameID =
      r.GameContent ? "" : starterSupportedGameID(profile->GameID, profile->CatalogueGameEnabled);
  if (!r.GameContent) r.Executables = starterExecutableLabels(profile->LinkedExecutables);

  r.ActionSchemaFingerprint = starterSHA256([&](base::JsonWriter& w) {
    w.BeginObject().ArrayField("actions", r.Actions, writeAction).EndObject();
  });
  r.BindingScopeFingerprint = starterSHA256([&](base::JsonWriter& w) {
    w.BeginObject()
        .StringField("active_binding_set_id", base::TrimUnicodeSpace(profile->ActiveBindingSetID))
        .ArrayField("actions", scope, [](base::JsonWriter& jw, const bindingScopeEntry& e) {
          jw.BeginObject()
              .StringField("action_id", e.actionID)
              .StringField("binding_set_id", e.bindingSetID)
              .Key("binding");
          WriteJson(jw, e.binding);
          jw.EndObject();
        })
        .EndObject();
  });
  r.SemanticGameFingerprint = starterSHA256([&](base::JsonWriter& w) {
    w.BeginObject()
        .StringField("supported_game_id", r.SupportedGameID)
        .StringField("software_display_name", r.SoftwareDisplayName)
        .StringField("generation_version", kStarterGenerationVersion)
        .StringField("speech_locale", r.SpeechLocale)
        .StringField("response_locale", r.ResponseLocale)
        .EndObject();
  });
  if (r.GameContent && !r.SemanticGameFingerprint.empty()) {
    const std::string base = r.SemanticGameFingerprint;
    r.SemanticGameFingerprint = starterSHA256([&](base::JsonWriter& w) {
      w.BeginObject().StringField("base", base).Key("content");
      WriteJson(w, *r.GameContent);
      w.EndObject();
    });
  }
  if (r.ActionSchemaFingerprint.empty() || r.BindingScopeFingerprint.empty() ||
      r.SemanticGameFingerprint.empty()) {
    return base::Fail(base::Error::New("starter fingerprints could not be generated"));
  }
  return r;
}

}  // namespace ombrel::app
