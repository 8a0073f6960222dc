// AI parsing in two steps: the parse keeps a preview in memory, the commit writes it as the
// file's snapshot and drops the cached bindings of every profile that uses the file.
#include <mutex>

#include "base/text/encoding.h"
#include "base/text/unicode.h"
#include "bindings/binding_service_impl.h"

namespace ombrel::bindings {

base::Result<ParseResult> bindingService::ParseFileLLM(const std::string& path,
                                                       const std::string& game_id) {
  if (!tokenProvider || baseURL.empty()) return base::Failf("LLM parsing requires auth context");
  const std::string token(base::TrimUnicodeSpace(tokenProvider()));
  if (token.empty()) return base::Failf("LLM parsing requires a signed-in user");

  std::vector<std::string> refused = privateDirs;
  refused.insert(refused.begin(), configDir);
  llmParser parser({.gameID = game_id, .accessToken = token, .baseURL = baseURL,
                    .appVersion = appVersion, .protectedDirs = std::move(refused),
                    .rateLimiter = rateLimiter, .http = http});
  base::Result<BindingMap> parsed = parser.Parse(path);
  if (!parsed) {
    return ParseResult{.Format = "unknown", .ParserType = "llm", .Error = parsed.error().Message()};
  }
  BindingMap normalised = normalizeBindingMap(*parsed);

  base::Result<std::string> id_bytes = random->Bytes(16);
  if (!id_bytes) return base::Fail(base::Wrap(id_bytes.error(), "create LLM parse preview id"));
  const std::string id = base::HexEncode(*id_bytes);
  {
    std::unique_lock lock(mu);
    llmPreviews[id] = llmPreview{.filePath = normaliseSnapshotSourcePath(path),
                                 .gameID = std::string(base::TrimUnicodeSpace(game_id)),
                                 .bindings = normalised};
    llmPreviewOrder.push_back(id);
    // A preview holds up to a whole gateway answer; the oldest make way.
    while (llmPreviews.size() > kMaxLLMPreviews && !llmPreviewOrder.empty()) {
      llmPreviews.erase(llmPreviewOrder.front());
      llmPreviewOrder.pop_front();
    }
  }
  ParseResult result = parseResultFromMap(std::move(normalised), "unknown", "llm");
  result.PreviewID = id;
  return result;
}

void bindingService::DropLLMPreviews() {
  std::unique_lock lock(mu);
  llmPreviews.clear();
  llmPreviewOrder.clear();
}

std::optional<llmPreview> bindingService::loadPreview(const std::string& path,
                                                      const std::string& game_id,
                                                      const std::string& preview_id) {
  const std::string id(base::TrimUnicodeSpace(preview_id));
  if (id.empty()) return std::nullopt;
  const std::string normalised = normaliseSnapshotSourcePath(path);
  const std::string game(base::TrimUnicodeSpace(game_id));
  std::shared_lock lock(mu);
  auto it = llmPreviews.find(id);
  if (it == llmPreviews.end() || it->second.filePath != normalised || it->second.gameID != game) {
    return std::nullopt;
  }
  return it->second;
}

base::Error bindingService::CommitLLMParse(const std::string& path, const std::string& game_id,
                                           const std::string& profile_id,
                                           const std::string& preview_id) {
  return commitLLMParse(path, game_id, profile_id, preview_id, nullptr);
}

base::Error bindingService::CommitLLMParseWithProfileUpdate(
    const std::string& path, const std::string& game_id, const std::string& profile_id,
    const std::string& preview_id, const std::function<base::Error()>& update) {
  return commitLLMParse(path, game_id, profile_id, preview_id, update);
}

base::Error bindingService::commitLLMParse(const std::string& path, const std::string& game_id,
                                           const std::string& profile_id,
                                           const std::string& preview_id,
                                           const std::function<base::Error()>& update) {
  std::optional<llmPreview> preview = loadPreview(path, game_id, preview_id);
  if (!preview) return base::Error::Format("no pending LLM parse preview for {}", path);

  base::Result<SnapshotRaw> old = snapshots.Raw(path, game_id);
  if (!old) return base::Wrap(old.error(), "read existing LLM binding snapshot");
  if (base::Error e = snapshots.Save(path, game_id, preview->bindings)) {
    return base::Wrap(e, "persist LLM binding snapshot");
  }
  if (update) {
    if (base::Error failed = update()) {
      base::Error rollback = snapshots.RestoreRaw(path, game_id, old->bytes, old->existed);
      if (!rollback) return base::Wrap(failed, "update profile before confirming LLM parse");
      const std::string text = fmt::format("update profile before confirming LLM parse: {}; rollback failed: {}",
                                           failed.Message(), rollback.Message());
      return base::WrapWithMessage(base::Join(failed, rollback), text);
    }
  }
  {
    std::unique_lock lock(mu);
    if (llmPreviews.erase(std::string(base::TrimUnicodeSpace(preview_id))) > 0) {
      std::erase(llmPreviewOrder, std::string(base::TrimUnicodeSpace(preview_id)));
    }
  }
  invalidateProfilesForFile(path);
  if (!base::TrimUnicodeSpace(profile_id).empty()) {
    addPendingLLMFile(profile_id, path);
    InvalidateCache(profile_id);
  }
  return {};
}

}  // namespace ombrel::bindings
