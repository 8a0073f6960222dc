#include "update/release/registration_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "update/durable/path_rules.h"
#include "update/transaction/platform_snapshot.h"
#include "update/release/release_version.h"

namespace ombrel::update {
namespace {

using platform::RegistryHive;

constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Halvorn LtdOmbrel";
constexpr std::string_view kProtocolCommandKey = "SOFTWARE\\Classes\\ombrel\\shell\\open\\command";

std::string VersionText(std::string_view v) {
  v = base::TrimUnicodeSpace(v);
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return std::string(v);
}

// A missing key fails opening; a missing or non-text value reads as absent.
base::Result<std::optional<std::string>> ReadText(platform::Registry& registry, std::string_view key,
                                                  std::string_view name) {
  base::Result<std::string> v = registry.ReadString(RegistryHive::kLocalMachine, key, name);
  if (v) return std::optional<std::string>(*v);
  if (base::Is(v.error(), platform::RegistryWrongType())) return std::optional<std::string>();
  return base::Fail(v.error());
}

// A key exists when a value can be read from it or it answers "value not found" as opposed to
// "key not found": the stand-in cannot tell those apart, so the key's values are read directly.
struct KeyValues {
  std::optional<std::string> a, b;
};

base::Result<KeyValues> ReadKey(platform::Registry& registry, std::string_view key,
                                std::string_view a, std::string_view b, std::string_view open_error) {
  base::Result<std::optional<std::string>> va = ReadText(registry, key, a);
  base::Result<std::optional<std::string>> vb = ReadText(registry, key, b);
  bool a_missing = !va && base::Is(va.error(), platform::RegistryNotFound());
  bool b_missing = !vb && base::Is(vb.error(), platform::RegistryNotFound());
  if (!va && !a_missing) return base::Fail(base::Wrap(va.error(), open_error));
  if (!vb && !b_missing) return base::Fail(base::Wrap(vb.error(), open_error));
  if (a_missing && b_missing) {
    return base::Fail(base::Wrap(platform::RegistryNotFound(), open_error));
  }
  return KeyValues{a_missing ? std::nullopt : *va, b_missing ? std::nullopt : *vb};
}

}  // namespace

base::Error validateInstalledApplication(std::string_view path) {
  struct stat st {};
  std::string p(path);
  if (lstat(p.c_str(), &st) != 0) {
    return base::Error::Format("installed file {} is missing: {}", p, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return base::Error::Format("installed file {} is not a regular file", p);
  return {};
}

bool isExpectedProtocolCommand(std::string_view command, std::string_view app_path) {
  const std::string got = base::ToLowerSimple(base::TrimUnicodeSpace(command));
  const std::string app(app_path);
  return got == base::ToLowerSimple(app + " \"%1\"") ||
         got == base::ToLowerSimple("\"" + app + "\" \"%1\"");
}

base::Error validateInstalledTransactionRelease(std::string_view app_path, std::string_view version,
                                                const InstallLocations& at,
                                                InstalledArtifactChecks& checks) {
  base::Result<bool> managed = isCanonicalManagedAppPath(app_path, at);
  if (!managed) return managed.error();
  if (*managed) return checks.validateInstalledRelease(app_path, version);
  return validateInstalledApplication(app_path);
}

base::Error validateInstalledTransactionUpdater(const InstalledTransaction& journal,
                                                const InstallLocations& at,
                                                InstalledArtifactChecks& checks) {
  std::string_view updater = base::TrimUnicodeSpace(journal.updater_path);
  if (updater.empty()) return {};
  if (base::Error e = validateInstalledApplication(journal.updater_path)) return e;
  base::Result<bool> managed = isCanonicalManagedAppPath(journal.app_path, at);
  if (!managed) return managed.error();
  if (!*managed) return {};
  if (base::Error e = validateRegisteredUpdaterPath(journal.updater_path, at)) return e;
  if (base::Error e = checks.verifyReleaseArtifactSignature(journal.updater_path)) {
    return base::Wrap(e, "verify updater signature");
  }
  if (base::Error e = checks.validateUpdaterExecutableIdentity(journal.updater_path)) {
    return base::Wrap(e, "verify updater runtime identity");
  }
  base::Result<std::string> version = checks.updaterFileVersion(journal.updater_path);
  if (!version) return version.error();
  const std::string want = VersionText(journal.version);
  if (*version != want) {
    return base::Error::Format("updater version {} does not match transaction version {}",
                               base::Quote(*version), base::Quote(want));
  }
  return {};
}

base::Error validateInstalledTransactionPlatformState(const InstalledTransaction& journal,
                                                      const InstallLocations& at,
                                                      platform::Registry& registry) {
  base::Result<bool> managed = isCanonicalManagedAppPath(journal.app_path, at);
  if (!managed) return managed.error();
  if (!*managed) return {};

  base::Result<KeyValues> state = ReadKey(registry, kRegistrationKey, "AppPath", "UpdaterPath",
                                          "open installed-state registry key");
  if (!state) return state.error();
  if (!state->a || !samePath(*state->a, journal.app_path)) {
    return base::Error::New("installed-state registry application path is invalid");
  }
  if (!base::TrimUnicodeSpace(journal.updater_path).empty() &&
      (!state->b || !samePath(*state->b, journal.updater_path))) {
    return base::Error::New("installed-state registry updater path is invalid");
  }

  base::Result<KeyValues> uninstall = ReadKey(registry, kUninstallKey, "InstallLocation",
                                              "DisplayVersion", "open Ombrel uninstall registry key");
  if (!uninstall) return uninstall.error();
  if (!uninstall->a || !samePath(*uninstall->a, PathDir(journal.app_path))) {
    return base::Error::New("uninstall registry installation path is invalid");
  }
  base::Result<std::string> product = windowsProductVersion(journal.version);
  if (!product) return base::Wrap(product.error(), "validate uninstall registry version");
  if (!uninstall->b || VersionText(*uninstall->b) != *product) {
    return base::Error::New("uninstall registry version is invalid");
  }

  base::Result<std::optional<std::string>> command = ReadText(registry, kProtocolCommandKey, "");
  if (!command && !base::Is(command.error(), platform::RegistryNotFound())) {
    return base::Wrap(command.error(), "open Ombrel protocol registry key");
  }
  if (!command || !*command || !isExpectedProtocolCommand(**command, journal.app_path)) {
    return base::Error::New("Ombrel protocol command is invalid");
  }

  base::Result<std::vector<platformShortcutTarget>> shortcuts = platformShortcutPaths(at);
  if (!shortcuts) return shortcuts.error();
  for (const platformShortcutTarget& t : *shortcuts) {
    struct stat st {};
    if (lstat(t.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1) {
      return base::Error::Format("installed shortcut {} is missing or invalid", t.name);
    }
    if (base::Error e = rejectReparsePathComponents(t.path)) return e;
  }
  return {};
}

}  // namespace ombrel::update
