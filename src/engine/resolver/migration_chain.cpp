#include "engine/resolver/migration_chain.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "engine/resolver/text_util.h"

namespace ombrel::resolver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

base::Result<json> ParseObject(std::string_view data) {
  json j = json::parse(data.begin(), data.end(), nullptr, false);
  if (j.is_discarded()) return base::Fail(base::Error::New("invalid JSON"));
  if (!j.is_object()) return base::Fail(base::Error::New("not a JSON object"));
  return j;
}

std::string Dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool LegacyGeneratedSource(const json& entry) {
  if (!entry.is_object()) return false;
  auto it = entry.find("source");
  if (it == entry.end() || !it->is_string()) return false;
  std::string s = TrimLower(it->get<std::string>());
  return s == "supported_seed" || s == "ai_prewarm";
}

base::Result<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Error::New("cannot open the file"));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Fail(base::Error::New("read failed"));
  return text.str();
}

}  // namespace

const base::Error& ErrInvalidConfigJSON() {
  static const base::Error e = base::Error::New("invalid configuration JSON");
  return e;
}

const base::Error& ErrConfigVersionNewer() {
  static const base::Error e = base::Error::New("configuration version is newer than supported");
  return e;
}

base::Result<int64_t> readConfigVersion(std::string_view data) {
  std::string_view t = data;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' ||
                        t.front() == '\r')) {
    t.remove_prefix(1);
  }
  if (!t.empty() && t.front() == '[') return int64_t{0};
  json j = json::parse(data.begin(), data.end(), nullptr, false);
  const char* why = nullptr;
  int64_t version = 0;
  if (j.is_discarded()) {
    why = "not one valid JSON value";
  } else if (!j.is_object()) {
    why = "not a JSON object";
  } else {
    // Matched as record members are: any letter case, the last one wins.
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (TrimLower(it.key()) != "version" || it.key().size() != 7) continue;
      if (it->is_null()) {
        version = 0;
      } else if (it->is_number_integer()) {
        version = it->get<int64_t>();
      } else {
        why = "version is not an integer";
      }
    }
  }
  if (why) return base::Fail(base::WrapWithMessage(
      ErrInvalidConfigJSON(), fmt::format("invalid configuration JSON: read version: {}", why)));
  return version;
}

base::Result<MigrationChain::Migrated> MigrationChain::Migrate(std::string_view data) const {
  int64_t version = TRY(readConfigVersion(data));
  if (version > Current) {
    return base::Fail(base::WrapWithMessage(
        ErrConfigVersionNewer(),
        fmt::format("configuration version is newer than supported: {}: file version {} is "
                    "newer than supported version {}",
                    Name, version, Current)));
  }
  if (version == Current) return Migrated{std::string(data), false};
  std::string bytes(data);
  for (int64_t v = version; v < Current; ++v) {
    auto step = Steps.find(v);
    if (step == Steps.end()) {
      return base::Failf("{}: no migration from version {} to {}", Name, v, v + 1);
    }
    auto next = step->second(bytes);
    if (!next) return base::Fail(base::Wrapf(next.error(), "{}: migrating v{} → v{}", Name, v, v + 1));
    bytes = std::move(*next);
  }
  return Migrated{std::move(bytes), true};
}

base::Result<std::optional<std::string>> loadAndMigrate(
    const fs::path& path, const MigrationChain& chain,
    const std::function<base::Error(const fs::path&, std::string_view)>& write) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  }
  auto data = ReadWhole(path);
  if (!data) return base::Fail(base::Wrapf(data.error(), "read {}", path.string()));
  int64_t version = TRY(readConfigVersion(*data));
  if (version > chain.Current) {
    return base::Fail(chain.Migrate(*data).error());
  }
  if (version == chain.Current) return std::optional<std::string>(std::move(*data));

  // The first backup taken from a version is never overwritten.
  fs::path backup = path;
  backup += fmt::format(".v{}.bak", version);
  if (!fs::exists(fs::symlink_status(backup, ec))) {
    if (base::Error err = write(backup, *data)) {
      return base::Fail(base::Wrap(base::Wrap(err, "backup write"), "backup before migration"));
    }
  }
  MigrationChain::Migrated migrated = TRY(chain.Migrate(*data));
  if (base::Error err = write(path, migrated.bytes)) {
    return base::Fail(base::Wrapf(err, "write migrated {}", path.string()));
  }
  return std::optional<std::string>(std::move(migrated.bytes));
}

const MigrationChain& CacheMigrationChain() {
  static const MigrationChain chain = [] {
    MigrationChain c;
    c.Name = "cache";
    c.Current = 2;
    c.Steps[0] = [](std::string_view data) -> base::Result<std::string> {
      json j = TRY(ParseObject(data));
      j["version"] = 1;
      return Dump(j);
    };
    c.Steps[1] = [](std::string_view data) -> base::Result<std::string> {
      json j = TRY(ParseObject(data));
      if (auto it = j.find("entries"); it != j.end() && it->is_array()) {
        json kept = json::array();
        for (const json& e : *it) {
          if (!LegacyGeneratedSource(e)) kept.push_back(e);
        }
        *it = std::move(kept);
      }
      j["version"] = 2;
      return Dump(j);
    };
    return c;
  }();
  return chain;
}

const MigrationChain& CorrectionsMigrationChain() {
  static const MigrationChain chain = [] {
    MigrationChain c;
    c.Name = "corrections";
    c.Current = 1;
    c.Steps[0] = [](std::string_view data) -> base::Result<std::string> {
      json j = json::parse(data.begin(), data.end(), nullptr, false);
      if (j.is_discarded()) return base::Fail(base::Error::New("invalid JSON"));
      if (j.is_array()) return Dump(json{{"version", 1}, {"items", std::move(j)}});
      if (!j.is_object()) return base::Fail(base::Error::New("not a JSON object"));
      j["version"] = 1;
      return Dump(j);
    };
    return c;
  }();
  return chain;
}

}  // namespace ombrel::resolver
