// What the application asks of a release source: is there a newer release than the running
// one, and fetch its installer. The version rules live here: only a strictly newer release is
// offered, and one whose minimum in-place version is above the running one is refused with
// MinimumVersionRequiredError, so the user can be told to reinstall instead.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "update/release/release_checker.h"
#include "update/release/release_manifest.h"

namespace ombrel::update {

class Checker {
 public:
  virtual ~Checker() = default;
  // None and no error: no update.
  virtual base::Result<std::optional<UpdateInfo>> Check(const base::Context& ctx, std::string_view current_version) = 0;
  virtual base::Error Download(const base::Context& ctx, const UpdateInfo& release,
                               const std::filesystem::path& destination) = 0;
};

// The fixed error every MinimumVersionRequiredError unwraps to.
const base::Error& ErrMinimumVersionRequired();

class MinimumVersionRequiredError final : public base::ErrorDetail {
 public:
  MinimumVersionRequiredError(std::string installed, std::string minimum)
      : InstalledVersion(std::move(installed)), MinimumVersion(std::move(minimum)) {}
  std::string Message() const override;
  std::vector<base::Error> Causes() const override { return {ErrMinimumVersionRequired()}; }

  const std::string InstalledVersion;
  const std::string MinimumVersion;
};

// The version rules over any release source. fallback_version is used when Check is given an
// empty version.
base::Result<std::optional<UpdateInfo>> checkRelease(StandaloneReleaseSource& source, const base::Context& ctx,
                                                     std::string_view current_version,
                                                     std::string_view fallback_version);

// The release checker with the version rules; the download goes to the release source.
class ReleaseUpdateChecker final : public Checker {
 public:
  ReleaseUpdateChecker(std::string current_version, std::shared_ptr<R2UpdateChecker> source)
      : current_version_(std::move(current_version)), source_(std::move(source)) {}

  base::Result<std::optional<UpdateInfo>> Check(const base::Context& ctx, std::string_view current_version) override;
  base::Error Download(const base::Context& ctx, const UpdateInfo& release,
                       const std::filesystem::path& destination) override;
  base::Error DownloadWithProgress(const base::Context& ctx, const UpdateInfo& release,
                                   const std::filesystem::path& destination, const DownloadProgressFunc& progress);
  base::Error DownloadDetachedSignature(const base::Context& ctx, const UpdateInfo& release,
                                        const std::filesystem::path& destination);

 private:
  std::string current_version_;
  std::shared_ptr<R2UpdateChecker> source_;
};

}  // namespace ombrel::update
