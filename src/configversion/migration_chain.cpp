#include "configversion/migration_chain.h"

#include <charconv>

#include "base/formats/json_raw.h"
#include "base/text/trim.h"
#include "configversion/errors.h"
#include "configversion/raw_json.h"

namespace ombrel::configversion {
namespace {

base::Error InvalidJSON(const base::Error& cause) {
  return base::WrapWithMessage(ErrInvalidConfigJSON(),
                               fmt::format("{}: read version: {}", ErrInvalidConfigJSON(), cause));
}

base::Result<int64_t> ParseInteger(std::string_view raw) {
  int64_t v = 0;
  const char* end = raw.data() + raw.size();
  auto [ptr, ec] = std::from_chars(raw.data(), end, v);
  // Only an integer literal: "3.0", "3e0" and what does not fit in 64 bits are refused.
  if (ec != std::errc() || ptr != end) {
    return base::Failf("json: cannot unmarshal number {} into an integer version", raw);
  }
  return v;
}

base::Error NewerError(const MigrationChain& chain, int64_t version) {
  return base::WrapWithMessage(
      ErrConfigVersionNewer(),
      fmt::format("{}: {}: file version {} is newer than supported version {}",
                  ErrConfigVersionNewer(), chain.Name, version, chain.Current));
}

}  // namespace

base::Result<int64_t> readVersion(std::string_view data) {
  if (base::TrimLeadingJSONSpace(data).starts_with('[')) return int64_t{0};
  auto members = DecodeMembers(data);
  if (!members) return base::Fail(InvalidJSON(members.error()));
  int64_t version = 0;
  // As a record reads it: every member whose name matches, in order; null changes nothing.
  for (std::string_view raw : FieldValues(*members, "version")) {
    const base::JsonKind kind = base::KindOfJson(raw);
    if (kind == base::JsonKind::kNull) continue;
    if (kind != base::JsonKind::kNumber) {
      return base::Fail(InvalidJSON(base::Error::Format(
          "json: cannot unmarshal {} into an integer version", base::JsonKindName(kind))));
    }
    auto v = ParseInteger(raw);
    if (!v) return base::Fail(InvalidJSON(v.error()));
    version = *v;
  }
  return version;
}

base::Result<bool> MigrationChain::NeedsMigration(std::string_view data) const {
  const int64_t version = TRY(readVersion(data));
  if (version > Current) return base::Fail(NewerError(*this, version));
  return version < Current;
}

base::Result<Migrated> MigrationChain::Migrate(std::string_view data) const {
  const int64_t version = TRY(readVersion(data));
  if (version > Current) return base::Fail(NewerError(*this, version));
  if (version == Current) return Migrated{std::string(data), false};
  std::string bytes(data);
  for (int64_t v = version; v < Current; ++v) {
    auto step = Steps.find(v);
    if (step == Steps.end() || !step->second) {
      return base::Failf("{}: no migration from version {} to {}", Name, v, v + 1);
    }
    auto next = step->second(bytes);
    if (!next) {
      return base::Fail(base::Wrapf(next.error(), "{}: migrating v{} → v{}", Name, v, v + 1));
    }
    bytes = std::move(*next);
  }
  return Migrated{std::move(bytes), true};
}

base::Result<Migrated> MigrateBytes(const MigrationChain& chain, std::string_view data) {
  return chain.Migrate(data);
}

}  // namespace ombrel::configversion
