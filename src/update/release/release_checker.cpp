#include "update/release/release_checker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text/trim.h"
#include "base/text/encoding.h"
#include "base/files/atomic_file.h"
#include "base/http/http_client.h"
#include "base/text/quote.h"
#include "base/crypto/random.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "platform/unique_fd.h"
#include "update/release/artifact_signature.h"
#include "update/durable/durable_files.h"
#include "update/release/release_version.h"

namespace ombrel::update {
namespace {

using base::Error;
using namespace std::chrono_literals;

std::string StatusText(int code) {
  static const std::map<int, const char*> kReasons = {
      {200, "OK"},          {204, "No Content"},   {301, "Moved Permanently"},
      {302, "Found"},       {304, "Not Modified"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {403, "Forbidden"},   {404, "Not Found"},
      {429, "Too Many Requests"}, {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  auto it = kReasons.find(code);
  return it == kReasons.end() ? std::to_string(code) : fmt::format("{} {}", code, it->second);
}

bool IsRedirect(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

const Error& StopCopy() {
  static const Error e = Error::New("installer body exceeds its size");
  return e;
}

std::shared_ptr<base::HttpDoer> DefaultDoer() {
  static const auto doer = std::make_shared<base::HttpClient>();
  return doer;
}

}  // namespace

R2Config releaseConfigFromEnvironment(const platform::EnvLookup& env, bool development_build) {
  R2Config c;
  if (!development_build) return c;
  if (auto dev = env("OMBREL_UPDATE_DEV_URL"); dev && !base::TrimmedUnicode(*dev).empty()) {
    c.PublicURL = *dev;
    c.LocalDevURL = *dev;
  }
  return c;
}

R2UpdateChecker::R2UpdateChecker(std::string_view current_version, R2Config config,
                                 std::string api_base_url, std::shared_ptr<base::HttpDoer> doer)
    : config_(std::move(config)),
      current_version_(base::TrimmedUnicode(current_version)),
      api_base_url_(std::move(api_base_url)),
      doer_(doer ? std::move(doer) : DefaultDoer()) {
  if (base::TrimmedUnicode(config_.PublicURL).empty()) config_.PublicURL = api_base_url_;
}

bool R2UpdateChecker::isConfiguredAPIURL(std::string_view url) const {
  auto u = base::ParseURL(base::TrimmedUnicode(url));
  if (!u) return false;
  for (const std::string& b : {config_.PublicURL, config_.LocalDevURL}) {
    auto base_url = base::ParseURL(base::TrimmedUnicode(b));
    if (base_url && sameURLOrigin(*u, *base_url)) return true;
  }
  return false;
}

base::Result<base::HttpResponse> R2UpdateChecker::Send(const base::Context& ctx,
                                                       base::HttpRequest req) {
  req.follow_redirects = false;
  if (!current_version_.empty() && isConfiguredAPIURL(req.url)) {
    req.SetHeader(std::string(base::kAppVersionHeader), current_version_);
  }
  const auto first = base::ParseURL(req.url);
  for (int n = 1;; ++n) {
    TRY(requireSecureReleaseURL(req.url));
    base::HttpResponse resp = TRY(doer_->Do(ctx, req));
    const std::string location = resp.Header("Location");
    if (!IsRedirect(resp.status) || location.empty()) return resp;
    if (n >= 10) {
      return base::Failf("{} {}: stopped after 10 redirects", base::MethodOp(req.method),
                         base::Quote(req.url));
    }
    req.url = TRY(resolveDownloadURL(location, req.url, api_base_url_));
    auto next = base::ParseURL(req.url);
    if (!first || !next || !sameURLOrigin(*first, *next)) {
      std::erase_if(req.headers, [](const base::HttpHeader& h) {
        return base::HeaderNameEquals(h.name, base::kAppVersionHeader);
      });
    }
  }
}

base::Result<std::optional<UpdateInfo>> R2UpdateChecker::Latest(const base::Context& ctx) {
  const std::string base_url = base::TrimmedUnicode(config_.LocalDevURL).empty() ? config_.PublicURL : config_.LocalDevURL;
  const std::string url = joinURL(base_url, "/v1/download/latest");
  base::HttpRequest req;
  req.url = url;
  req.timeout = 45s;
  req.max_body_bytes = kManifestBodyLimit;
  auto resp = Send(ctx, req);
  if (!resp) {
    if (base::Is(resp.error(), base::BodyTooLarge())) {
      return base::Failf("manifest response exceeds {} bytes", kManifestBodyLimit);
    }
    return base::Fail(base::Wrapf(resp.error(), "fetch manifest from {}", url));
  }
  if (resp->status != 200) {
    return base::Failf("manifest request returned status {}", StatusText(resp->status));
  }
  const UpdateManifest m = TRY_WRAP(decodeUpdateManifest(resp->body), "decode manifest JSON");
  return validateUpdateManifest(m, resp->url.empty() ? url : resp->url, api_base_url_);
}

base::Error R2UpdateChecker::DownloadWithProgress(const base::Context& ctx, const UpdateInfo* release,
                                                  const std::filesystem::path& destination,
                                                  const DownloadProgressFunc& progress) {
  if (release == nullptr) return Error::New("update info is required");
  TRY(validateSupportedInstallerSize(release->Size));
  const std::string url = base::TrimmedUnicode(release->DownloadURL);
  if (url.empty()) return Error::New("download URL is empty");
  const std::string want = normaliseSHA256Checksum(release->Checksum);
  if (want.empty()) return Error::New("checksum is empty");
  const int64_t size = release->Size;

  // The partial file comes into being only once the answer is known to be the installer.
  platform::UniqueFd fd;
  std::filesystem::path partial;
  base::Sha256Hasher hasher;
  int64_t count = 0;
  Error write_error;
  auto open_partial = [&]() -> Error {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const uint64_t digits = TRY(base::SystemRandom().UniformInt(10'000'000'000ull));
      partial = destination.parent_path() /
                fmt::format("{}.partial-{}", destination.filename().string(), digits);
      fd.Reset(open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd) {
        if (fchmod(fd.get(), 0600) != 0) {
          return Error::Format("secure partial destination file: {}", std::strerror(errno));
        }
        return Error();
      }
      if (errno != EEXIST) break;
    }
    partial.clear();
    return Error::Format("create partial destination file: {}", std::strerror(errno));
  };
  auto discard = [&] {
    fd.Reset();
    if (!partial.empty()) std::filesystem::remove(partial);
  };

  base::HttpRequest req;
  req.url = url;
  req.timeout = 7200s;
  Error head_error;
  req.on_body_chunk = [&](const base::HttpResponse& head, std::string_view chunk) -> Error {
    if (IsRedirect(head.status)) return Error();
    if (head.status != 200) return Error();
    if (!fd) {
      const std::string declared = head.Header("Content-Length");
      if (!declared.empty() && declared != std::to_string(size)) {
        head_error = Error::Format("installer Content-Length mismatch: expected {} bytes, got {}",
                                   size, declared);
        return head_error;
      }
      if (Error e = open_partial()) {
        head_error = e;
        return e;
      }
    }
    // At most one byte more than the size is taken, and that byte only to say so.
    const int64_t room = size + 1 - count;
    const std::string_view take = chunk.substr(0, size_t(std::min<int64_t>(room, int64_t(chunk.size()))));
    if (!write_error &&
        ::write(fd.get(), take.data(), take.size()) != ssize_t(take.size())) {
      write_error = Error::Format("stream download to file: {}", std::strerror(errno));
      return write_error;
    }
    hasher.Update(take);
    count += int64_t(take.size());
    if (progress) progress(DownloadProgress{count, size});
    if (count > size) return StopCopy();
    return Error();
  };
  auto resp = Send(ctx, req);
  if (!resp) {
    discard();
    if (head_error) return head_error;
    if (write_error) return write_error;
    if (base::Is(resp.error(), StopCopy())) {
      return Error::Format("size mismatch: expected {} bytes, got {}", size, count);
    }
    return base::Wrap(resp.error(), "download installer");
  }
  if (resp->status != 200) {
    discard();
    return Error::Format("download failed with status {}", StatusText(resp->status));
  }
  if (!fd) {
    if (Error e = open_partial()) return e;
  }
  if (count != size) {
    discard();
    return Error::Format("size mismatch: expected {} bytes, got {}", size, count);
  }
  const std::string got = base::HexEncode(base::DigestBytes(hasher.Final()));
  if (got != want) {
    discard();
    return Error::Format("checksum mismatch: expected {}, got {}", want, got);
  }
  if (fsync(fd.get()) != 0) {
    const Error e = Error::Format("sync downloaded installer: {}", std::strerror(errno));
    discard();
    return e;
  }
  if (close(fd.Release()) != 0) {
    const Error e = Error::Format("close downloaded installer: {}", std::strerror(errno));
    discard();
    return e;
  }
  if (Error e = replaceDownloadedFile(partial, destination)) {
    discard();
    return base::Wrap(std::move(e), "publish downloaded installer");
  }
  return Error();
}

base::Result<std::string> detachedSignatureURL(std::string_view installer_url) {
  const std::string url = base::TrimmedUnicode(installer_url);
  if (url.empty()) return base::Failf("download URL is empty");
  size_t end = url.find_first_of("?#");
  if (end == std::string::npos) end = url.size();
  const size_t scheme = url.find("://");
  const size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
  if (path == std::string::npos || path >= end || url[end - 1] == '/') {
    return base::Failf("download URL {} names no file", base::Quote(url));
  }
  return url.substr(0, end) + std::string(kArtifactSignatureSuffix) + url.substr(end);
}

base::Error R2UpdateChecker::DownloadDetachedSignature(const base::Context& ctx, const UpdateInfo& release,
                                                       const std::filesystem::path& destination) {
  constexpr uint64_t kSignatureLimit = 1 << 20;
  base::HttpRequest req;
  req.url = TRY(detachedSignatureURL(release.DownloadURL));
  req.timeout = 120s;
  req.max_body_bytes = kSignatureLimit;
  auto resp = Send(ctx, req);
  if (!resp) {
    if (base::Is(resp.error(), base::BodyTooLarge())) {
      return Error::Format("installer signature exceeds {} bytes", kSignatureLimit);
    }
    return base::Wrap(resp.error(), "download installer signature");
  }
  if (resp->status != 200) {
    return Error::Format("installer signature download failed with status {}", StatusText(resp->status));
  }
  return base::WriteFileAtomicOwnerOnly(destination, resp->body);
}

}  // namespace ombrel::update
