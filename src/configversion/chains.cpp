#include "configversion/chains.h"

#include <initializer_list>

#include "configversion/steps.h"

namespace ombrel::configversion {
namespace {

MigrationChain Chain(std::string name, std::initializer_list<Migration> steps) {
  MigrationChain c{.Name = std::move(name), .Current = int64_t(steps.size()), .Steps = {}};
  int64_t from = 0;
  for (const Migration& step : steps) c.Steps[from++] = step;
  return c;
}

}  // namespace

const MigrationChain& SettingsChain() {
  static const MigrationChain chain = Chain(
      "settings", {migrateSettingsV0ToV1, migrateSettingsV1ToV2, migrateSettingsV2ToV3,
                   migrateSettingsV3ToV4, migrateSettingsV4ToV5, migrateSettingsV5ToV6,
                   migrateSettingsV6ToV7, migrateSettingsV7ToV8});
  return chain;
}

const MigrationChain& ProfilesChain() {
  static const MigrationChain chain = [] {
    MigrationChain c = Chain(
        "profiles", {migrateProfilesV0ToV1, migrateProfilesV1ToV2, migrateProfilesV2ToV3,
                     migrateProfilesV3ToV4, migrateProfilesV4ToV5, migrateProfilesV5ToV6,
                     migrateProfilesV6ToV7, migrateProfilesV7ToV8, migrateProfilesV8ToV9,
                     migrateProfilesV9ToV10});
    c.FileLimit = kProfilesFileLimit;
    return c;
  }();
  return chain;
}

const MigrationChain& PersonalitiesChain() {
  static const MigrationChain chain = Chain("personalities", {migratePersonalitiesV0ToV1});
  return chain;
}

const MigrationChain& CorrectionsChain() {
  static const MigrationChain chain = Chain("corrections", {migrateCorrectionsV0ToV1});
  return chain;
}

const MigrationChain& CacheChain() {
  static const MigrationChain chain = Chain("cache", {migrateCacheV0ToV1, migrateCacheV1ToV2});
  return chain;
}

}  // namespace ombrel::configversion
