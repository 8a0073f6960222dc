#include "update/release/update_checker.h"

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "update/release/release_version.h"

namespace ombrel::update {

const base::Error& ErrMinimumVersionRequired() {
  static const base::Error e =
      base::Error::New("installed Ombrel version is below the release's minimum in-place update version");
  return e;
}

std::string MinimumVersionRequiredError::Message() const {
  return fmt::format("{}: installed {}, required {}", ErrMinimumVersionRequired().Message(), InstalledVersion,
                     MinimumVersion);
}

base::Result<std::optional<UpdateInfo>> checkRelease(StandaloneReleaseSource& source, const base::Context& ctx,
                                                     std::string_view current_version,
                                                     std::string_view fallback_version) {
  std::string_view current = base::TrimUnicodeSpace(current_version);
  if (current.empty()) current = base::TrimUnicodeSpace(fallback_version);
  if (current.empty()) return base::Failf("current version is empty");
  auto installed = parseVersion(current);
  if (!installed) return base::Fail(base::Wrapf(installed.error(), "parse current version {}", base::Quote(current)));
  std::optional<UpdateInfo> latest = TRY(source.Latest(ctx));
  if (!latest) return std::nullopt;
  auto offered = parseVersion(latest->Version);
  if (!offered) return base::Fail(base::Wrapf(offered.error(), "parse latest version {}", base::Quote(latest->Version)));
  if (!(*offered > *installed)) return std::nullopt;
  if (!base::TrimUnicodeSpace(latest->MinVersion).empty()) {
    const base::Semver minimum = TRY(parseVersion(latest->MinVersion));
    if (*installed < minimum) {
      return base::Fail(base::Error(
          std::make_shared<MinimumVersionRequiredError>(installed->ToString(), minimum.ToString())));
    }
  }
  return latest;
}

base::Result<std::optional<UpdateInfo>> ReleaseUpdateChecker::Check(const base::Context& ctx,
                                                                    std::string_view current_version) {
  return checkRelease(*source_, ctx, current_version, current_version_);
}

base::Error ReleaseUpdateChecker::Download(const base::Context& ctx, const UpdateInfo& release,
                                           const std::filesystem::path& destination) {
  return source_->DownloadWithProgress(ctx, &release, destination, nullptr);
}

base::Error ReleaseUpdateChecker::DownloadWithProgress(const base::Context& ctx, const UpdateInfo& release,
                                                       const std::filesystem::path& destination,
                                                       const DownloadProgressFunc& progress) {
  return source_->DownloadWithProgress(ctx, &release, destination, progress);
}

base::Error ReleaseUpdateChecker::DownloadDetachedSignature(const base::Context& ctx, const UpdateInfo& release,
                                                            const std::filesystem::path& destination) {
  return source_->DownloadDetachedSignature(ctx, release, destination);
}

}  // namespace ombrel::update
