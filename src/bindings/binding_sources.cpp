#include "bindings/binding_sources.h"

#include <algorithm>

#include "base/text/unicode.h"
#include "bindings/parsers/parser_selection.h"

namespace ombrel::bindings {
namespace {

bool Blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

// One load of the file for one input type; false when nothing was loaded.
bool LoadOnce(const sourceReaders& readers, const std::string& game_id, const BindingFileData& file,
              std::string_view input_type, bindingSource& out) {
  if (isLLMFile(file) && readers.snapshots) {
    base::Result<SnapshotLoad> snap = readers.snapshots->Load(file.FilePath, game_id);
    if (snap && snap->found) {
      out = bindingSource{.kind = "file", .file = file, .source = "llm_snapshot",
                          .bindings = std::move(snap->bindings)};
      return true;
    }
  }
  std::unique_ptr<Parser> parser =
      GetParser(game_id, file.FilePath, bindingFileFormat(file), readers.configDir);
  if (!parser) return false;
  base::Result<BindingMap> parsed =
      As<ConfigurableParser>(parser.get())
          ? As<ConfigurableParser>(parser.get())
                ->ParseWithOptions(file.FilePath,
                                   ParseOptions{.GameID = game_id,
                                                .InputType = std::string(base::TrimUnicodeSpace(input_type))})
          : parser->Parse(file.FilePath);
  if (!parsed) return false;
  out = bindingSource{.kind = "file", .file = file, .source = "file", .bindings = std::move(*parsed)};
  if (auto* meta = As<ActionMetadataParser>(parser.get())) {
    if (auto summaries = meta->ParseActionMetadata(file.FilePath)) out.summaries = std::move(*summaries);
  }
  return true;
}

void SourcesOfFile(const sourceReaders& readers, const std::string& game_id,
                   const BindingFileData& file, std::vector<bindingSource>& out) {
  bindingSource one;
  const std::string input_type = base::TrimLower(file.InputType);
  if ((!input_type.empty() && input_type != "all") || isLLMFile(file)) {
    if (LoadOnce(readers, game_id, file, file.InputType, one)) out.push_back(std::move(one));
    return;
  }
  std::unique_ptr<Parser> parser =
      GetParser(game_id, file.FilePath, bindingFileFormat(file), readers.configDir);
  if (auto* parts_of = parser ? As<PartAwareParser>(parser.get()) : nullptr) {
    base::Result<std::vector<ParsePart>> parts =
        parts_of->Parts(file.FilePath, ParseOptions{.GameID = game_id});
    if (parts && !parts->empty()) {
      bool any = false;
      for (const ParsePart& part : *parts) {
        if (Blank(part.InputType)) continue;
        if (LoadOnce(readers, game_id, file, part.InputType, one)) {
          out.push_back(std::move(one));
          any = true;
        }
      }
      if (!any && LoadOnce(readers, game_id, file, file.InputType, one)) out.push_back(std::move(one));
      return;
    }
  }
  if (LoadOnce(readers, game_id, file, file.InputType, one)) out.push_back(std::move(one));
}

bool UsableComposite(const std::string& id, const CompositeDefinition& c, const BindingMap& merged) {
  if (c.Actions.size() != 2 || c.Actions[0] == c.Actions[1]) return false;
  const int64_t delay = c.EffectiveInterActionDelayMs();
  if (delay < 0 || delay > kMaxInterActionDelayMs) return false;
  for (const std::string& child : c.Actions) {
    if (child == id) return false;
    auto it = merged.find(child);
    if (it == merged.end() || it->second.Composite || !boundToInput(it->second)) return false;
  }
  return true;
}

}  // namespace

bool isLLMFile(const BindingFileData& file) { return base::TrimLower(file.ParserType) == "llm"; }

bool boundToInput(const BindingDef& def) {
  const std::string type = base::TrimLower(def.Type);
  const bool key = !Blank(def.Key);
  if (type == "keyboard" || type.empty()) return key;
  if (type == "mouse") return def.Button >= 1 || key;
  if (type == "vjoy") return def.Button >= 1 || !Blank(def.Axis) || key;
  return false;
}

std::vector<BindingFileData> filesInScope(const ProfileData& profile) {
  const std::string_view active = base::TrimUnicodeSpace(profile.ActiveBindingSetID);
  std::vector<BindingFileData> files;
  for (const BindingFileData& f : profile.BindingFiles) {
    const std::string_view set = base::TrimUnicodeSpace(f.BindingSetID);
    if (f.Enabled && (set.empty() || (!active.empty() && set == active))) files.push_back(f);
  }
  std::stable_sort(files.begin(), files.end(), [](const BindingFileData& a, const BindingFileData& b) {
    if (a.Order != b.Order) return a.Order < b.Order;
    return a.FilePath < b.FilePath;
  });
  return files;
}

std::string bindingFileFormat(const BindingFileData& file) {
  std::string format(base::TrimUnicodeSpace(file.Format));
  if (format.empty() || format == "unknown") return formatFromFileName(file.FilePath);
  return format;
}

std::vector<bindingSource> orderedSources(const sourceReaders& readers, const ProfileData& profile) {
  std::vector<bindingSource> sources;
  const std::string game_id(base::TrimUnicodeSpace(profile.GameID));
  if (readers.defaults && profile.IncludeGameDefaults && !game_id.empty()) {
    sources.push_back(bindingSource{.kind = "game_defaults",
                                    .order = profile.GameDefaultsOrder,
                                    .sequence = -1,
                                    .source = "game_defaults",
                                    .bindings = readers.defaults->GetAllDefaults(game_id),
                                    .summaries = readers.defaults->GetActionSummaries(game_id)});
  }
  std::vector<bindingSource> from_files;
  for (const BindingFileData& file : filesInScope(profile)) {
    SourcesOfFile(readers, game_id, file, from_files);
  }
  for (size_t i = 0; i < from_files.size(); ++i) {
    from_files[i].order = from_files[i].file.Order;
    from_files[i].sequence = static_cast<int64_t>(i);
    sources.push_back(std::move(from_files[i]));
  }
  std::stable_sort(sources.begin(), sources.end(), [](const bindingSource& a, const bindingSource& b) {
    if (a.order != b.order) return a.order < b.order;
    return a.sequence < b.sequence;  // the defaults' -1 comes first
  });
  return sources;
}

BindingMap mergeSources(const std::vector<bindingSource>& sources) {
  BindingMap merged;
  for (const bindingSource& s : sources) {
    for (const auto& [id, def] : s.bindings) merged[id] = def;
  }
  // A child is never a composite, so removing one composite never changes another's verdict.
  std::erase_if(merged, [&](const auto& entry) {
    const auto& [id, def] = entry;
    return def.Composite && !UsableComposite(id, *def.Composite, merged);
  });
  return merged;
}

}  // namespace ombrel::bindings
