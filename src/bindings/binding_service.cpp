#include "bindings/binding_service_impl.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/files/read_file.h"
#include "base/text/unicode.h"
#include "bindings/parsers/xml_file.h"
#include "bindings/parsers/parser_parts.h"
#include "bindings/parsers/parser_selection.h"

namespace ombrel::bindings {
namespace {

std::string CacheKey(const std::string& profile_id, const std::optional<ProfileData>& profile) {
  std::string key = profile_id;
  key += '\0';
  if (profile) key += base::TrimUnicodeSpace(profile->ActiveBindingSetID);
  return key;
}

}  // namespace

ParseResult parseResultFromMap(BindingMap map, std::string format, std::string parser_type) {
  ParseResult r;
  r.ActionCount = static_cast<int64_t>(map.size());
  r.Categories = countBindingCategories(map);
  r.Format = std::move(format);
  r.ParserType = std::move(parser_type);
  r.Bindings = std::move(map);
  return r;
}

std::shared_ptr<BindingService> NewBindingService(BindingServiceOptions options) {
  return std::make_shared<bindingService>(std::move(options));
}

bindingService::bindingService(BindingServiceOptions options)
    : configDir(std::move(options.configDir)),
      defaults(std::move(options.defaults)),
      profiles(std::move(options.profiles)),
      tokenProvider(std::move(options.tokenProvider)),
      appVersion(base::TrimUnicodeSpace(options.appVersion)),
      baseURL(std::move(options.baseURL)),
      snapshots(std::filesystem::path(configDir) / "bindings" / "llm-snapshots"),
      privateDirs(std::move(options.privateDirs)),
      random(options.random ? options.random : &base::SystemRandom()),
      http(std::move(options.http)),
      rateLimiter(options.rateLimiter ? std::move(options.rateLimiter) : processLLMRateLimiter()) {}

std::optional<ProfileData> bindingService::lookup(const std::string& profile_id) const {
  if (!profiles) return std::nullopt;
  return profiles->GetProfile(profile_id);
}

sourceReaders bindingService::readers() const {
  return sourceReaders{.configDir = configDir, .defaults = defaults.get(), .snapshots = &snapshots};
}

void bindingService::addPendingLLMFile(const std::string& profile_id, const std::string& path) {
  const std::string id(base::TrimUnicodeSpace(profile_id));
  const std::string normalised = normaliseSnapshotSourcePath(path);
  if (id.empty() || normalised.empty()) return;
  std::unique_lock lock(mu);
  pendingLLMFilesByProfile[id].insert(normalised);
}

bool bindingService::checkPendingLLMFiles(const std::string& profile_id,
                                          const std::optional<ProfileData>& profile) {
  const std::string id(base::TrimUnicodeSpace(profile_id));
  if (id.empty()) return false;
  std::set<std::string> contained;
  if (profile) {
    for (const BindingFileData& f : profile->BindingFiles) {
      contained.insert(normaliseSnapshotSourcePath(f.FilePath));
    }
  }
  std::unique_lock lock(mu);
  auto it = pendingLLMFilesByProfile.find(id);
  if (it == pendingLLMFilesByProfile.end()) return false;
  std::erase_if(it->second, [&](const std::string& p) { return contained.contains(p); });
  if (!it->second.empty()) return true;
  pendingLLMFilesByProfile.erase(it);
  return false;
}

std::shared_ptr<const BindingMap> bindingService::GetActiveBindings(const std::string& profile_id) {
  const std::optional<ProfileData> profile = lookup(profile_id);
  const std::string key = CacheKey(profile_id, profile);
  const bool bypass = checkPendingLLMFiles(profile_id, profile);
  if (!bypass) {
    std::shared_lock lock(mu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  auto merged = std::make_shared<const BindingMap>(
      profile ? mergeSources(orderedSources(readers(), *profile)) : BindingMap{});
  if (!bypass) {
    std::unique_lock lock(mu);
    cache[key] = merged;
  }
  return merged;
}

BindingCandidates bindingService::GetActiveBindingCandidates(const std::string& profile_id) {
  const std::optional<ProfileData> profile = lookup(profile_id);
  if (!profile) return {};
  // Read twice, as the merge and the candidates are built from their own reads.
  const BindingMap merged = mergeSources(orderedSources(readers(), *profile));
  BindingCandidates collected;
  for (const bindingSource& s : orderedSources(readers(), *profile)) {
    for (const auto& [id, def] : s.bindings) {
      if (base::TrimUnicodeSpace(id).empty() || def.Composite) continue;
      auto m = merged.find(id);
      if (m == merged.end() || m->second.Composite) continue;
      collected[id].push_back(def);
    }
  }
  BindingCandidates out;
  for (const auto& [id, def] : merged) {
    if (def.Composite) {
      out[id] = {def};
      continue;
    }
    std::vector<BindingDef> list = std::move(collected[id]);
    std::reverse(list.begin(), list.end());
    out[id] = std::move(list);
  }
  return out;
}

void bindingService::InvalidateCache(const std::string& profile_id) {
  const std::string prefix = profile_id + '\0';
  std::unique_lock lock(mu);
  std::erase_if(cache, [&](const auto& entry) {
    return entry.first == profile_id || entry.first.starts_with(prefix);
  });
}

void bindingService::invalidateProfilesForFile(const std::string& path) {
  const std::string normalised = normaliseSnapshotSourcePath(path);
  if (!profiles) return;
  for (const ProfileData& p : profiles->GetProfiles()) {
    const bool has = std::any_of(p.BindingFiles.begin(), p.BindingFiles.end(), [&](const auto& f) {
      return normaliseSnapshotSourcePath(f.FilePath) == normalised;
    });
    if (has) InvalidateCache(p.ID);
  }
}

ParseResult bindingService::ParseFile(const std::string& path, const std::string& format,
                                      const std::string& game_id) {
  const std::string fmt =
      format.empty() || format == "unknown" ? formatFromFileName(path) : format;
  std::unique_ptr<Parser> parser = GetParser(game_id, path, fmt, configDir);
  if (!parser) {
    // Say why when the path is no file any reader could take (gone, unreadable, a FIFO, a
    // device, a file of /proc, one larger than the largest binding file read) instead of
    // pointing to AI parsing, which could not read it either.
    base::UserFileOptions plain;
    plain.refuse_pseudo_file_systems = true;
    base::Result<int> fd = base::OpenUserFile(path, kMaxXMLBytes, plain);
    if (fd) {
      ::close(*fd);
    } else {
      return ParseResult{.Format = fmt, .ParserType = "built-in",
                         .Error = "cannot import this file: " + fd.error().Message()};
    }
    return ParseResult{.Format = fmt, .ParserType = "llm",
                       .Error = "unsupported format \u2014 use AI parsing or try a different file"};
  }
  const ParseOptions options{.GameID = game_id};
  auto* configurable = As<ConfigurableParser>(parser.get());
  base::Result<BindingMap> parsed =
      configurable ? configurable->ParseWithOptions(path, options) : parser->Parse(path);
  if (!parsed) {
    return ParseResult{.Format = fmt, .ParserType = "built-in", .Error = parsed.error().Message()};
  }
  ParseResult result = parseResultFromMap(std::move(*parsed), fmt, "built-in");
  if (auto* parts_of = As<PartAwareParser>(parser.get())) {
    if (auto parts = parts_of->Parts(path, options)) result.Parts = std::move(*parts);
  }
  if (auto* warned = As<ParseWarningProvider>(parser.get())) result.Warnings = warned->ParseWarnings();
  return result;
}

}  // namespace ombrel::bindings
