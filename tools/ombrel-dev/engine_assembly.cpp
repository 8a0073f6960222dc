#include "ombrel-dev/engine_assembly.h"

#include <filesystem>
#include <system_error>

#include "app/settings/settings_service.h"
#include "ombrel/profile_adapters.h"

namespace ombrel::dev {

base::Error CheckConfigFolder(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(dir, ec);
  if (st.type() == std::filesystem::file_type::not_found || std::filesystem::is_directory(st)) return {};
  if (ec) return base::Error::Format("--config {:?}: {}", dir, ec.message());
  return base::Error::Format("--config {:?}: not a folder", dir);
}

FolderEngine ReadOnlyFolderEngine(const std::string& dir, const std::optional<std::string>& modelRoot) {
  auto settings = std::make_shared<app::SettingsService>();
  // A damaged settings file is neither set aside nor replaced.
  settings->startupReadOnly(base::Context::Background(), dir);
  // The profiles as the program gives them to the service: the wake-word and voice checks and
  // the tests' language depend on the active profile.
  auto profiles = std::make_shared<app::ProfileService>();
  profiles->startupReadOnly(base::Context::Background(), dir);
  FolderEngine out{.profiles = profiles, .assembly = {}};
  out.assembly.hosts.settingsService = std::move(settings);
  out.assembly.hosts.profileService = program::EngineProfilesOf(std::move(profiles));
  out.assembly.configDir = std::filesystem::path(dir);
  if (modelRoot) out.assembly.modelRoot = std::filesystem::path(*modelRoot);
  out.assembly.readOnly = true;
  return out;
}

}  // namespace ombrel::dev
