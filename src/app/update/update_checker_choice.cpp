#include "app/update/update_checker_choice.h"

#include "base/errors/log.h"
#include "update/release/signature_policy.h"

namespace ombrel::app {

std::shared_ptr<update::Checker> createUpdateChecker(const std::string& version, const std::string& api,
                                                     const platform::EnvLookup& env) {
  const update::R2Config config =
      update::releaseConfigFromEnvironment(env, !update::BuildReleaseSignaturePolicy().release_build);
  if (!config.LocalDevURL.empty()) base::Logf("Using local update server at {}", config.LocalDevURL);
  auto source = std::make_shared<update::R2UpdateChecker>(version, config, api);
  return std::make_shared<ReleaseChecker>(std::make_shared<update::ReleaseUpdateChecker>(version, std::move(source)));
}

}  // namespace ombrel::app
