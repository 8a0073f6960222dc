#include "platform/folders/folders.h"

#include <cstdlib>

namespace ombrel::platform {

namespace {

constexpr std::string_view kAppFolder = "ombrel";

// The variable as an absolute path, or nullopt.
std::optional<std::filesystem::path> AbsoluteVar(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> v = env(name);
  if (!v || v->empty()) return std::nullopt;
  std::filesystem::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// $<xdg_var>, else $HOME/<home_suffix>.
std::optional<std::filesystem::path> XdgDir(const EnvLookup& env, std::string_view xdg_var,
                                            std::string_view home_suffix) {
  if (auto p = AbsoluteVar(env, xdg_var)) return p;
  if (auto home = AbsoluteVar(env, "HOME")) return *home / home_suffix;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ProcessEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path ConfigDir(const EnvLookup& env) {
  if (auto base = XdgDir(env, "XDG_CONFIG_HOME", ".config")) return *base / kAppFolder;
  return std::filesystem::path(kAppFolder);
}

std::filesystem::path ConfigDir() { return ConfigDir(ProcessEnv); }

base::Result<std::filesystem::path> LocalAppDataDir(const EnvLookup& env) {
  if (auto base = XdgDir(env, "XDG_DATA_HOME", ".local/share")) return *base;
  return base::Failf("local application-data folder: neither $XDG_DATA_HOME nor $HOME is an "
                     "absolute path");
}

base::Result<std::filesystem::path> LocalAppDataDir() { return LocalAppDataDir(ProcessEnv); }

base::Result<std::filesystem::path> UpdatesCacheDir(const EnvLookup& env) {
  std::filesystem::path base = TRY_WRAP(LocalAppDataDir(env), "updates cache folder");
  return base / kAppFolder / "updates";
}

base::Result<std::filesystem::path> UpdatesCacheDir() { return UpdatesCacheDir(ProcessEnv); }

EnvLookup LookupIn(const std::vector<std::string>& entries) {
  return [&entries](std::string_view name) -> std::optional<std::string> {
    for (const std::string& entry : entries) {
      if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) {
        return entry.substr(name.size() + 1);
      }
    }
    return std::nullopt;
  };
}

std::filesystem::path TempDir(const EnvLookup& env) {
  if (auto p = AbsoluteVar(env, "TMPDIR")) return *p;
  return "/tmp";
}

std::filesystem::path TempDir() { return TempDir(ProcessEnv); }

}  // namespace ombrel::platform
