// The steps of the five chains, each from the version in its name to the next.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::configversion {

using StepResult = base::Result<std::string>;

StepResult migrateProfilesV0ToV1(std::string_view data);
StepResult migrateProfilesV1ToV2(std::string_view data);
StepResult migrateProfilesV2ToV3(std::string_view data);
StepResult migrateProfilesV3ToV4(std::string_view data);
StepResult migrateProfilesV4ToV5(std::string_view data);
StepResult migrateProfilesV5ToV6(std::string_view data);
StepResult migrateProfilesV6ToV7(std::string_view data);
StepResult migrateProfilesV7ToV8(std::string_view data);
StepResult migrateProfilesV8ToV9(std::string_view data);
StepResult migrateProfilesV9ToV10(std::string_view data);

StepResult migrateSettingsV0ToV1(std::string_view data);
StepResult migrateSettingsV1ToV2(std::string_view data);
StepResult migrateSettingsV2ToV3(std::string_view data);
StepResult migrateSettingsV3ToV4(std::string_view data);
StepResult migrateSettingsV4ToV5(std::string_view data);
StepResult migrateSettingsV5ToV6(std::string_view data);
StepResult migrateSettingsV6ToV7(std::string_view data);
StepResult migrateSettingsV7ToV8(std::string_view data);

// Personalities and corrections share one step: a bare array becomes {"items":[…]}.
StepResult migratePersonalitiesV0ToV1(std::string_view data);
StepResult migrateCorrectionsV0ToV1(std::string_view data);

StepResult migrateCacheV0ToV1(std::string_view data);
StepResult migrateCacheV1ToV2(std::string_view data);

}  // namespace ombrel::configversion
