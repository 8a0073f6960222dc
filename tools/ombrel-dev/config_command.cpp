// ombrel-dev config migrate --config DIR: brings every versioned file of a configuration folder
// ("settings.json", "profiles.json", "personalities.json" and each "corrections_<id>.json") up to
// date, as the application does when it loads them, and prints one JSON line per file:
//   {"file":NAME,"chain":KIND,"found":V,"written":V|null,"backup":NAME|null[,"error":TEXT]}
// "written" is the version written back (null when the file was current or could not be
// migrated), "backup" the backup made by this run. A file that fails, a newer one for example,
// is left as it was; the exit status is then 1. The learned-command caches are encrypted and
// migrate in memory when the resolver opens them, so they are not listed.
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/files/read_file.h"
#include "configversion/chains.h"
#include "configversion/load.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

namespace fs = std::filesystem;

struct VersionedFile {
  fs::path path;
  const configversion::MigrationChain* chain;
};

bool Exists(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Every versioned file present, whatever it is: one that is not a regular file (a FIFO, a device,
// a link to one) gets its line with the reason the application refuses it, not silence.
std::vector<VersionedFile> FilesOf(const fs::path& dir) {
  std::vector<VersionedFile> out;
  for (auto [name, chain] : {std::pair{"settings.json", &configversion::SettingsChain()},
                             std::pair{"profiles.json", &configversion::ProfilesChain()},
                             std::pair{"personalities.json", &configversion::PersonalitiesChain()}}) {
    if (Exists(dir / name)) out.push_back({dir / name, chain});
  }
  std::vector<fs::path> corrections;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("corrections_") && name.ends_with(".json") && !e.is_directory()) {
      corrections.push_back(e.path());
    }
  }
  std::sort(corrections.begin(), corrections.end());
  for (fs::path& p : corrections) out.push_back({std::move(p), &configversion::CorrectionsChain()});
  return out;
}

// Migrates one file and describes what happened; false when it failed.
bool MigrateOne(const VersionedFile& f) {
  nlohmann::ordered_json line{{"file", f.path.filename().string()}, {"chain", f.chain->Name}};
  std::optional<int64_t> found;
  if (auto data = base::ReadUserFile(f.path, f.chain->FileLimit)) {
    if (auto v = configversion::readVersion(*data)) found = *v;
  }
  const std::optional<fs::path> backup =
      found ? std::optional(configversion::BackupPath(f.path, *found)) : std::nullopt;
  const bool had_backup = backup && Exists(*backup);
  auto loaded = configversion::LoadAndMigrate(f.path, *f.chain);
  const bool migrated = loaded && found && *found < f.chain->Current;
  line["found"] = found ? nlohmann::ordered_json(*found) : nullptr;
  line["written"] = migrated ? nlohmann::ordered_json(f.chain->Current) : nullptr;
  line["backup"] = backup && !had_backup && Exists(*backup)
                       ? nlohmann::ordered_json(backup->filename().string())
                       : nullptr;
  if (!loaded) line["error"] = loaded.error().Message();
  PrintJsonLine(line);
  return loaded.has_value();
}

int RunConfig(const Command& self, Args args) {
  if (args.empty() || args[0] != "migrate") return ReportUsage(self, "unknown or missing action");
  static constexpr std::string_view kKnown[] = {"config"};
  base::Result<Flags> flags = ParseFlags(args.subspan(1), kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  std::optional<std::string> dir = flags->Get("config");
  if (!dir) return ReportUsage(self, "--config is required");
  if (!fs::is_directory(*dir)) return ReportError(self, base::Error::Format("{}: not a folder", *dir));
  int failed = 0;
  for (const VersionedFile& f : FilesOf(*dir)) failed += MigrateOne(f) ? 0 : 1;
  if (failed > 0) {
    return ReportError(self, base::Error::Format("{} file(s) could not be migrated", failed));
  }
  return kExitOk;
}

const CommandRegistration kRegistration{
    Command{"config", "migrate --config DIR",
            "migrate the versioned files of a configuration folder, one JSON line each", RunConfig}};

}  // namespace
}  // namespace ombrel::dev
