#include "engine/assets/downloader.h"

#include <openssl/crypto.h>

#include <filesystem>
#include <system_error>

#include "base/text/encoding.h"
#include "base/text/ascii.h"
#include "base/http/http_client.h"
#include "base/files/read_file.h"
#include "base/crypto/sha256.h"
#include "base/text/quote.h"
#include "base/http/url.h"
#include "engine/assets/file_transfer.h"

namespace ombrel::assets {
namespace fs = std::filesystem;
namespace {

// Model files run to a few GiB.
constexpr uint64_t kMaxAssetFileBytes = uint64_t{8} << 30;

DownloadProgress ProgressOf(const FileTransfer& t, std::string_view asset_id) {
  DownloadProgress p;
  p.AssetID = std::string(asset_id);
  p.BytesComplete = t.BytesTransferred() + t.BytesResumed();
  p.BytesTotal = t.TotalSize();
  p.Progress = p.BytesTotal > 0 ? static_cast<double>(p.BytesComplete) / static_cast<double>(p.BytesTotal) : 0;
  return p;
}

}  // namespace

base::Error CheckDownloadURL(std::string_view url) {
  if (const size_t sep = url.find("://"); sep != std::string_view::npos) {
    const std::string scheme = base::ToLowerASCII(url.substr(0, sep));
    if (scheme != "https" && scheme != "http") {
      return base::Error::Format("unsupported download URL scheme {}", base::Quote(scheme));
    }
  }
  auto u = base::ParseURL(url);
  if (!u) return base::Wrap(u.error(), "invalid download URL");
  if (u->scheme == "https") return {};
  if (u->scheme == "http") {
    if (base::IsLoopbackHost(u->host)) return {};
    return base::Error::Format("refusing to download over plain http from {}", base::Quote(u->host));
  }
  return base::Error::Format("unsupported download URL scheme {}", base::Quote(u->scheme));
}

base::Error verifySHA256(const fs::path& path, std::string_view expected_hex) {
  // Unverified files would reach the archive reader and the model parsers.
  if (expected_hex.empty()) return base::Error::Format("missing sha256 for {}", path.filename().string());
  auto want = base::HexDecode(expected_hex);
  if (!want) return base::Wrap(want.error(), "decode sha256");
  base::Sha256Hasher h;
  TRY(base::ReadUserFileChunks(path, kMaxAssetFileBytes, [&](std::string_view chunk) {
    h.Update(chunk);
    return base::Error();
  }));
  const base::Sha256Digest got = h.Final();
  if (want->size() != got.size() || CRYPTO_memcmp(want->data(), got.data(), got.size()) != 0) {
    return base::Error::Format("sha256 mismatch for {}", path.filename().string());
  }
  return {};
}

base::Result<DownloadResult> ResumableDownloader::Download(const base::Context& ctx,
                                                           const FileDownload& file) {
  const fs::path dest(file.Path);
  TRY(CheckDownloadURL(file.URL));
  if (file.SHA256.empty()) {
    return std::unexpected(base::Error::Format("missing sha256 for {}", dest.filename().string()));
  }
  // Below a root, the transfer makes the folders on the way itself, never through a link.
  const fs::path made = file.Root.empty() ? dest.parent_path() : fs::path(file.Root);
  std::error_code ec;
  fs::create_directories(made, ec);
  if (ec) return std::unexpected(base::Error::Format("create {}: {}", made.string(), ec.message()));

  FileTransfer transfer(client_, ctx,
                        {file.URL, dest, file.Root, file.Size > 0 ? file.Size : 0,
                         static_cast<int64_t>(kMaxAssetFileBytes)});
  {
    // A tick that finds the transfer ended reports nothing: the last report below follows it.
    base::Ticker ticker = clock_.NewTicker(kProgressInterval);
    while (ticker.C().Receive(transfer.Ended())) {
      if (progress_) progress_(ProgressOf(transfer, file.AssetID));
    }
  }
  transfer.Wait();
  if (base::Error err = ctx.Err()) return std::unexpected(err);
  if (base::Error err = transfer.Err()) return std::unexpected(err);

  if (base::Error err = verifySHA256(dest, file.SHA256)) {
    fs::remove(dest, ec);
    return std::unexpected(err);
  }
  DownloadProgress last = ProgressOf(transfer, file.AssetID);
  if (last.BytesTotal < 0) last.BytesTotal = last.BytesComplete;
  last.Progress = 1;
  if (progress_) progress_(last);
  return DownloadResult{file.Path};
}

std::unique_ptr<ResumableDownloader> NewResumableDownloader(ProgressFunc progress, base::Clock& clock) {
  base::HttpClientOptions opts;
  opts.default_timeout = std::chrono::hours(24 * 365);
  return std::make_unique<ResumableDownloader>(std::make_shared<base::HttpClient>(opts),
                                               std::move(progress), clock);
}

}  // namespace ombrel::assets
