// FillerQualificationService's operations as the UI calls them; each answers with the
// harness's status, and a refusal as the call's error.
#pragma once

#include "app/auth/api/base_url.h"
#include "app/onboarding/filler_qualification_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

// Both built-in endpoints are the staging API's (set at build time; no build is one otherwise).
bool fillerQualificationStagingBuild(const BuildEndpoints& build);

void BindFillerQualificationService(platform::BridgeTable& table, FillerQualificationService& s);

}  // namespace ombrel::app
