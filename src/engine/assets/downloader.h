// The asset downloader: one file over HTTP(S) into staging, continued after an interruption,
// progress every 250 ms, the SHA-256 checked at the end (a file that fails it is deleted so the
// next attempt starts from nothing).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "engine/assets/asset_types.h"

namespace ombrel::assets {

class Downloader {
 public:
  virtual ~Downloader() = default;
  // On success the file at Path is complete and matches SHA256.
  virtual base::Result<DownloadResult> Download(const base::Context& ctx, const FileDownload& file) = 0;
};

using ProgressFunc = std::function<void(const DownloadProgress&)>;

inline constexpr std::chrono::milliseconds kProgressInterval{250};

class ResumableDownloader final : public Downloader {
 public:
  // Progress comes on a ticker of clock.
  ResumableDownloader(std::shared_ptr<base::HttpDoer> client, ProgressFunc progress,
                      base::Clock& clock = base::SystemClock())
      : client_(std::move(client)), progress_(std::move(progress)), clock_(clock) {}
  base::Result<DownloadResult> Download(const base::Context& ctx, const FileDownload& file) override;

 private:
  std::shared_ptr<base::HttpDoer> client_;
  ProgressFunc progress_;
  base::Clock& clock_;
};

// With the default client: no overall time limit (the job's context ends a transfer), no agent.
std::unique_ptr<ResumableDownloader> NewResumableDownloader(ProgressFunc progress,
                                                            base::Clock& clock = base::SystemClock());

// Only https, or plain http to this machine, is fetched.
base::Error CheckDownloadURL(std::string_view url);

// The file's SHA-256 against a hexadecimal digest (either case), streamed; "sha256 mismatch
// for %s" names the file's base name.
base::Error verifySHA256(const std::filesystem::path& path, std::string_view expected_hex);

}  // namespace ombrel::assets
