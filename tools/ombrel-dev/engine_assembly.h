// The voice engine service's assembly as the program makes it over one configuration folder,
// for the engine subcommands: the folder's settings and profiles read only, and the service
// read-only, so that nothing is made in the folder reported on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/profiles/profile_store.h"
#include "base/errors/error.h"
#include "app/voiceengine/service_assembly.h"

namespace ombrel::dev {

struct FolderEngine {
  std::shared_ptr<app::ProfileService> profiles;  // the store the service reads
  app::VoiceEngineAssembly assembly;
};

// A folder there is, or none yet (a fresh start); anything else is no configuration folder.
base::Error CheckConfigFolder(const std::string& dir);

// modelRoot: the program's model root (none: the one beside the program).
FolderEngine ReadOnlyFolderEngine(const std::string& dir, const std::optional<std::string>& modelRoot);

}  // namespace ombrel::dev
