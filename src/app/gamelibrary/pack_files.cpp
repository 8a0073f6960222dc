#include "app/gamelibrary/pack_files.h"

#include "base/files/atomic_file.h"
#include "base/text/trim.h"
#include "gamepack/pack.h"

namespace ombrel::app {

base::Result<std::string> ExportPackToFile(GameDefinitionService& definitions, FileDialogs& dialogs,
                                           const std::string& gameID) {
  const std::string id(base::TrimUnicodeSpace(gameID));
  // Asked for first, so that a failing export is not met with a dialog.
  const std::string text = TRY(definitions.ExportPack(id));
  const std::string path = TRY_WRAP(dialogs.SaveFile({.Title = "Export Game Pack",
                                                      .Filters = {{"Game packs", "*.json"}, {"All Files", "*.*"}},
                                                      .DefaultFilename = id + ".json"}),
                                    "choose pack file");
  if (path.empty()) return std::string();
  // An ordinary document of the user's: readable as any file they save.
  TRY_WRAP(base::WriteFileAtomic(path, text), "write pack file");
  return path;
}

base::Result<std::optional<GameDefinitionStack>> ImportPackFromFile(GameDefinitionService& definitions,
                                                                    FileDialogs& dialogs) {
  const std::string path = TRY_WRAP(dialogs.OpenFile({.Title = "Import Game Pack",
                                                      .Filters = {{"Game packs", "*.json;*.yaml;*.yml"},
                                                                  {"All Files", "*.*"}}}),
                                    "choose pack file");
  if (path.empty()) return std::optional<GameDefinitionStack>();
  const std::string text = TRY_WRAP(gamepack::ReadPackFile(path), "read pack file");
  return std::optional<GameDefinitionStack>(TRY(definitions.ImportPack(text)));
}

}  // namespace ombrel::app
