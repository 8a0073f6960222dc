// The views of a profile's bindings that carry what each action means: effective actions,
// categorised and flat bindings, and the origins of every contribution.
#include <algorithm>

#include "base/text/unicode.h"
#include "bindings/binding_service_impl.h"

namespace ombrel::bindings {
namespace {

EffectiveAction NewEntry(const std::string& id, std::string source = {}) {
  return EffectiveAction{.ID = id, .Description = id, .Category = "uncategorized",
                         .Source = std::move(source)};
}

void ApplyDefaults(const bindingSource& s, std::map<std::string, EffectiveAction>& entries) {
  for (const ActionSummary& summary : s.summaries) {
    auto def = s.bindings.find(summary.ID);
    auto it = entries.find(summary.ID);
    const std::string description(base::TrimUnicodeSpace(summary.Description));
    const std::string category(base::TrimUnicodeSpace(summary.Category));
    if (def != s.bindings.end() || it == entries.end()) {
      EffectiveAction e{.ID = summary.ID,
                        .Translations = summary.Translations,
                        .Description = description.empty() ? summary.ID : description,
                        .Category = category,
                        .SuccessiveCalls = NormaliseSuccessiveCalls(summary.SuccessiveCalls),
                        .Source = "default"};
      if (def != s.bindings.end()) {
        e.Binding = def->second;
        e.SuccessiveCalls = NormaliseSuccessiveCalls(def->second.SuccessiveCalls);
      }
      entries[summary.ID] = std::move(e);
      continue;
    }
    EffectiveAction& e = it->second;
    if (!description.empty() && (e.Description.empty() || e.Description == e.ID)) {
      e.Description = description;
      e.Translations = summary.Translations;
    }
    if (!category.empty() && (e.Category.empty() || e.Category == "uncategorized")) {
      e.Category = category;
    }
  }
}

void ApplyFile(const bindingSource& s, std::map<std::string, EffectiveAction>& entries) {
  for (const ActionSummary& summary : s.summaries) {
    auto [it, added] = entries.try_emplace(summary.ID, NewEntry(summary.ID, s.source));
    EffectiveAction& e = it->second;
    const std::string description(base::TrimUnicodeSpace(summary.Description));
    const std::string category(base::TrimUnicodeSpace(summary.Category));
    if (!description.empty() && description != summary.ID) e.Description = description;
    if (!summary.Translations.empty()) e.Translations = summary.Translations;
    if (!category.empty() && category != "uncategorized") e.Category = category;
    if (!base::TrimUnicodeSpace(summary.SuccessiveCalls).empty()) {
      e.SuccessiveCalls = NormaliseSuccessiveCalls(summary.SuccessiveCalls);
    }
  }
  for (const auto& [id, def] : s.bindings) {
    EffectiveAction& e = entries.try_emplace(id, NewEntry(id)).first->second;
    if (const std::string category = std::string(base::TrimUnicodeSpace(def.Category));
        !category.empty())
      e.Category = category;
    e.Binding = def;
    e.BindingSetID = std::string(base::TrimUnicodeSpace(s.file.BindingSetID));
    e.Source = s.source;
    e.SuccessiveCalls = NormaliseSuccessiveCalls(def.SuccessiveCalls);
  }
}

std::string LastElement(std::string_view path) {
  const size_t at = path.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

}  // namespace

std::vector<EffectiveAction> bindingService::GetScopedEffectiveActions(const std::string& profile_id) {
  const std::optional<ProfileData> profile = lookup(profile_id);
  if (!profile) return {};
  const std::vector<bindingSource> sources = orderedSources(readers(), *profile);
  std::map<std::string, EffectiveAction> entries;
  for (const bindingSource& s : sources) {
    if (s.kind == "game_defaults") {
      ApplyDefaults(s, entries);
    } else {
      ApplyFile(s, entries);
    }
  }
  const std::string game_id(base::TrimUnicodeSpace(profile->GameID));
  if (!profile->IncludeGameDefaults && defaults && !game_id.empty()) {
    for (const ActionSummary& summary : defaults->GetActionSummaries(game_id)) {
      auto it = entries.find(summary.ID);
      if (it == entries.end()) continue;
      EffectiveAction& e = it->second;
      if (!e.Description.empty() && e.Description != e.ID) continue;
      if (const std::string d = std::string(base::TrimUnicodeSpace(summary.Description));
          !d.empty())
        e.Description = d;
      if (e.Translations.empty()) e.Translations = summary.Translations;
    }
  }
  const BindingMap merged = mergeSources(sources);
  std::vector<EffectiveAction> out;
  for (auto& [id, e] : entries) {
    if (e.Binding && e.Binding->Composite && !merged.contains(id)) continue;
    if (e.Description.empty()) e.Description = e.ID;
    if (e.Category.empty()) e.Category = "uncategorized";
    e.SuccessiveCalls = NormaliseSuccessiveCalls(e.SuccessiveCalls);
    out.push_back(std::move(e));
  }
  return out;
}

std::map<std::string, BindingEntry> bindingService::GetCategorizedBindings(
    const std::string& profile_id) {
  std::map<std::string, BindingEntry> out;
  for (const EffectiveAction& a : GetScopedEffectiveActions(profile_id)) {
    if (!a.Binding) continue;
    out[a.ID] = BindingEntry{.Description = a.Description,
                             .Translations = a.Translations,
                             .Category = a.Category,
                             .SuccessiveCalls = NormaliseSuccessiveCalls(a.SuccessiveCalls),
                             .Composite = a.Binding->Composite};
  }
  return out;
}

std::map<std::string, std::string> bindingService::GetFlatBindings(const std::string& profile_id) {
  std::map<std::string, std::string> out;
  for (const EffectiveAction& a : GetScopedEffectiveActions(profile_id)) {
    if (a.Binding) out[a.ID] = a.Description;
  }
  return out;
}

std::vector<BindingActionOrigin> bindingService::GetBindingActionOrigins(
    const std::string& profile_id) {
  const std::optional<ProfileData> profile = lookup(profile_id);
  if (!profile) return {};
  const std::string game_id(base::TrimUnicodeSpace(profile->GameID));
  std::map<std::string, ActionSummary> game;
  if (defaults && !game_id.empty()) {
    for (ActionSummary& s : defaults->GetActionSummaries(game_id)) game.emplace(s.ID, std::move(s));
  }
  const std::vector<bindingSource> sources = orderedSources(readers(), *profile);
  std::vector<BindingActionOrigin> origins;
  for (size_t priority = 0; priority < sources.size(); ++priority) {
    const bindingSource& s = sources[priority];
    if (s.kind == "game_defaults") {
      std::map<std::string, const ActionSummary*> ids;  // sorted
      for (const ActionSummary& summary : s.summaries) ids.emplace(summary.ID, &summary);
      for (const auto& [id, def] : s.bindings) ids.emplace(id, nullptr);
      for (const auto& [id, summary] : ids) {
        auto def = s.bindings.find(id);
        if (def == s.bindings.end()) continue;
        BindingActionOrigin o{.ActionID = id, .Source = "game_defaults",
                              .Priority = static_cast<int64_t>(priority), .Binding = def->second};
        if (summary) {
          o.Translations = summary->Translations;
          o.Description = std::string(base::TrimUnicodeSpace(summary->Description));
          o.Category = std::string(base::TrimUnicodeSpace(summary->Category));
          o.SuccessiveCalls = summary->SuccessiveCalls;
        }
        origins.push_back(std::move(o));
      }
      continue;
    }
    std::map<std::string, const ActionSummary*> own;
    for (const ActionSummary& summary : s.summaries) own.emplace(summary.ID, &summary);
    for (const auto& [id, def] : s.bindings) {
      const ActionSummary* chosen = nullptr;
      if (auto g = game.find(id); g != game.end()) chosen = &g->second;
      std::map<std::string, std::string> translations = chosen ? chosen->Translations
                                                                : std::map<std::string, std::string>{};
      if (auto f = own.find(id); f != own.end()) {
        const std::string d(base::TrimUnicodeSpace(f->second->Description));
        if (!d.empty() && d != id) {
          chosen = f->second;
          translations = chosen->Translations;
        } else if (!f->second->Translations.empty()) {
          translations = f->second->Translations;
        }
      }
      const std::string path(base::TrimUnicodeSpace(s.file.FilePath));
      std::string category(base::TrimUnicodeSpace(def.Category));
      if (category.empty() && chosen)
        category = std::string(base::TrimUnicodeSpace(chosen->Category));
      origins.push_back(BindingActionOrigin{
          .ActionID = id,
          .Translations = std::move(translations),
          .Description =
              chosen ? std::string(base::TrimUnicodeSpace(chosen->Description)) : std::string(),
          .Category = std::move(category),
          .SuccessiveCalls = def.SuccessiveCalls,
          .Source = s.source,
          .FilePath = path,
          .FileName = LastElement(path),
          .BindingSetID = std::string(base::TrimUnicodeSpace(s.file.BindingSetID)),
          .Priority = static_cast<int64_t>(priority),
          .Binding = def,
      });
    }
  }
  std::map<std::string, size_t> last;
  for (size_t i = 0; i < origins.size(); ++i) {
    BindingActionOrigin& o = origins[i];
    if (o.Description.empty()) o.Description = o.ActionID;
    if (o.Category.empty()) o.Category = "uncategorized";
    o.SuccessiveCalls = NormaliseSuccessiveCalls(o.SuccessiveCalls);
    last[o.ActionID] = i;
  }
  const BindingMap merged = mergeSources(sources);
  for (size_t i = 0; i < origins.size(); ++i) {
    origins[i].Available = merged.contains(origins[i].ActionID);
    origins[i].Effective = origins[i].Available && last[origins[i].ActionID] == i;
  }
  std::stable_sort(origins.begin(), origins.end(),
                   [](const BindingActionOrigin& a, const BindingActionOrigin& b) {
                     if (a.ActionID != b.ActionID) return a.ActionID < b.ActionID;
                     return a.Priority < b.Priority;
                   });
  return origins;
}

std::vector<BindingActionOrigin> bindingService::GetBindingFileActions(const std::string& profile_id,
                                                                       const std::string& path) {
  const std::string wanted = normaliseSnapshotSourcePath(path);
  if (wanted.empty()) return {};
  std::vector<BindingActionOrigin> out;
  for (BindingActionOrigin& o : GetBindingActionOrigins(profile_id)) {
    if (!o.FilePath.empty() && normaliseSnapshotSourcePath(o.FilePath) == wanted) {
      out.push_back(std::move(o));
    }
  }
  return out;
}

}  // namespace ombrel::bindings
