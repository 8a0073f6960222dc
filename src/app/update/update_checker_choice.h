// The checker the start-up builds: the release checker of the update library with the version
// rules, over the product API's fixed address or, in a development build, the local release
// server named by OMBREL_UPDATE_DEV_URL.
#pragma once

#include <memory>
#include <string>

#include "app/update/update_service.h"
#include "platform/folders/folders.h"

namespace ombrel::app {

// api_base_url: the product API's fixed address (never the API_BASE_URL override).
std::shared_ptr<update::Checker> createUpdateChecker(const std::string& version, const std::string& api_base_url,
                                                     const platform::EnvLookup& env = platform::ProcessEnv);

// The release checker with the capabilities the update service asks for.
class ReleaseChecker final : public update::Checker, public progressUpdateChecker, public signatureUpdateChecker {
 public:
  explicit ReleaseChecker(std::shared_ptr<update::ReleaseUpdateChecker> inner) : inner_(std::move(inner)) {}
  base::Result<std::optional<update::UpdateInfo>> Check(const base::Context& ctx, std::string_view current) override {
    return inner_->Check(ctx, current);
  }
  base::Error Download(const base::Context& ctx, const update::UpdateInfo& release,
                       const std::filesystem::path& destination) override {
    return inner_->Download(ctx, release, destination);
  }
  base::Error DownloadWithProgress(const base::Context& ctx, const update::UpdateInfo& release,
                                   const std::filesystem::path& destination,
                                   const update::DownloadProgressFunc& progress) override {
    return inner_->DownloadWithProgress(ctx, release, destination, progress);
  }
  base::Error DownloadDetachedSignature(const base::Context& ctx, const update::UpdateInfo& release,
                                        const std::filesystem::path& destination) override {
    return inner_->DownloadDetachedSignature(ctx, release, destination);
  }

 private:
  std::shared_ptr<update::ReleaseUpdateChecker> inner_;
};

}  // namespace ombrel::app
