// Game packs to and from files the user picks in the window shell's dialogs.
#pragma once

#include <optional>
#include <string>

#include "app/file_dialog.h"
#include "app/gamelibrary/definition_service.h"

namespace ombrel::app {

// The path written, or "" when the user cancels.
base::Result<std::string> ExportPackToFile(GameDefinitionService& definitions, FileDialogs& dialogs,
                                           const std::string& gameID);
// The local game made of the chosen file, or none when the user cancels.
base::Result<std::optional<GameDefinitionStack>> ImportPackFromFile(GameDefinitionService& definitions,
                                                                    FileDialogs& dialogs);

}  // namespace ombrel::app
