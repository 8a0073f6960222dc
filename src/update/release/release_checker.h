// The release checker: the newest release from the product API's manifest, and the download
// of its installer, streamed once through a size limit and a SHA-256 hash into a private
// ".partial-" file that replaces the destination only when both match. Every request and every
// redirect must be https (or plain http to this machine); a chain holds at most 10 requests,
// and the version header goes only to the product API's origin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "platform/folders/folders.h"
#include "update/release/release_manifest.h"

namespace ombrel::update {

struct R2Config {
  std::string PublicURL;
  std::string LocalDevURL;
};

// The checker's settings for the application: the development release server of
// OMBREL_UPDATE_DEV_URL re-points both URLs, but only in a development build; a release build
// always asks the built-in API.
R2Config releaseConfigFromEnvironment(const platform::EnvLookup& env, bool development_build);

// The installer URL with ".sig" after its path (before any query).
base::Result<std::string> detachedSignatureURL(std::string_view installer_url);

struct DownloadProgress {
  int64_t Downloaded = 0;
  int64_t Total = 0;
};
using DownloadProgressFunc = std::function<void(const DownloadProgress&)>;

class StandaloneReleaseSource {
 public:
  virtual ~StandaloneReleaseSource() = default;
  virtual base::Result<std::optional<UpdateInfo>> Latest(const base::Context& ctx) = 0;
  virtual base::Error DownloadWithProgress(const base::Context& ctx, const UpdateInfo* release,
                                           const std::filesystem::path& destination,
                                           const DownloadProgressFunc& progress) = 0;
  // Our own installer carries its signature in a file published beside it.
  virtual base::Error DownloadDetachedSignature(const base::Context& ctx, const UpdateInfo& release,
                                                const std::filesystem::path& destination) = 0;
};

class R2UpdateChecker final : public StandaloneReleaseSource {
 public:
  // doer null: the process's HTTP client. api_base_url is the build's; a blank PublicURL
  // takes it.
  R2UpdateChecker(std::string_view current_version, R2Config config, std::string api_base_url,
                  std::shared_ptr<base::HttpDoer> doer = nullptr);

  base::Result<std::optional<UpdateInfo>> Latest(const base::Context& ctx) override;
  base::Error DownloadWithProgress(const base::Context& ctx, const UpdateInfo* release,
                                   const std::filesystem::path& destination,
                                   const DownloadProgressFunc& progress) override;

  bool isConfiguredAPIURL(std::string_view url) const;

  // Our own installer's detached signature, published beside it ("<installer URL path>.sig"),
  // written owner-only as destination. It is data only: the launch checks it against the bytes.
  base::Error DownloadDetachedSignature(const base::Context& ctx, const UpdateInfo& release,
                                        const std::filesystem::path& destination) override;

 private:
  // Follows redirects by hand so each hop is checked.
  base::Result<base::HttpResponse> Send(const base::Context& ctx, base::HttpRequest req);

  R2Config config_;
  std::string current_version_;
  std::string api_base_url_;
  std::shared_ptr<base::HttpDoer> doer_;
};

}  // namespace ombrel::update
