#include "app/bindings/binding_file_suggestion.h"

#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

constexpr size_t kMaxInstallations = 32;

}  // namespace

base::Result<std::string> suggestBindingFile(const std::string& game_id, BindingGameCatalogue* catalogue,
                                             BindingGameDiscovery* discovery) {
  const std::string id(base::TrimUnicodeSpace(game_id));
  if (id.empty() || id == "custom" || !discovery || !catalogue) return std::string();
  std::optional<std::vector<std::string>> hints = catalogue->BindingFileHints(id);
  if (!hints || hints->empty() || validateGameBindingFileHints(*hints)) return std::string();
  size_t seen = 0;
  for (const GameInstallation& inst : discovery->Installations()) {
    if (inst.GameID != id) continue;
    if (++seen > kMaxInstallations) break;
    std::optional<std::string> root = verifiedBindingSuggestionRoot(inst.InstallPath);
    if (!root) continue;
    std::string found = TRY(suggestBindingFileInRoot(*root, *hints));
    if (!found.empty()) return found;
  }
  return std::string();
}

}  // namespace ombrel::app
