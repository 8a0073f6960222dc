#include "engine/assets/file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <set>

#include "base/errors/barrier.h"
#include "base/text/quote.h"
#include "base/errors/scope_exit.h"
#include "base/http/url.h"
#include "engine/assets/downloader.h"
#include "engine/assets/fs_errors.h"
#include "platform/files/open_below.h"
#include "base/files/write_all.h"

namespace ombrel::assets {
namespace {

// A link at the name is no partial file of ours.
int64_t FileSizeAt(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

// The destination's folder, reached from the request's root without following a link.
base::Result<platform::UniqueFd> OpenDestinationFolder(const FileTransferRequest& req) {
  std::filesystem::path folder = req.destination.parent_path();
  if (folder.empty()) folder = ".";
  if (req.root.empty()) return platform::OpenFolderBelow(folder, {});
  const std::filesystem::path rel = folder.lexically_relative(req.root);
  if (rel.empty() || *rel.begin() == "..") {
    return base::Failf("download destination {} is not below {}", base::Quote(req.destination.string()),
                       base::Quote(req.root.string()));
  }
  return platform::OpenFolderBelow(req.root, rel);
}

std::optional<int64_t> ParseInt(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "bytes 100-199/1000" gives 1000; "*" or anything malformed gives none.
std::optional<int64_t> ContentRangeTotal(std::string_view v) {
  const size_t slash = v.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return ParseInt(v.substr(slash + 1));
}

// "bytes 100-..." gives 100.
std::optional<int64_t> ContentRangeStart(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  return ParseInt(v.substr(0, v.find('-')));
}

}  // namespace

FileTransfer::FileTransfer(std::shared_ptr<base::HttpDoer> client, const base::Context& ctx,
                           FileTransferRequest req)
    : req_(std::move(req)) {
  base::CancelableContext c = base::WithCancel(ctx);
  cancel_ = c.cancel;
  thread_ = base::Thread("Assets", [this, client = std::move(client), tctx = c.ctx]() mutable {
    Run(std::move(client), std::move(tctx));
  });
}

FileTransfer::~FileTransfer() {
  cancel_();
  if (thread_.joinable()) thread_.join();
}

void FileTransfer::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return done_; });
}

base::Error FileTransfer::Err() const {
  std::lock_guard lk(mu_);
  return err_;
}

void FileTransfer::Run(std::shared_ptr<base::HttpDoer> client, base::Context ctx) {
  bool retry = false;
  base::Error err = Attempt(*client, ctx, true, retry);
  // A server that refused the range of a partial file: start over from nothing.
  if (!err && retry) err = Attempt(*client, ctx, false, retry);
  {
    std::lock_guard lk(mu_);
    done_ = true;
    err_ = std::move(err);
  }
  cv_.notify_all();
  ended_.cancel();
}

base::Error FileTransfer::Attempt(base::HttpDoer& client, const base::Context& ctx, bool allow_range,
                                  bool& retry) {
  retry = false;
  transferred_ = 0;
  resumed_ = 0;
  const platform::UniqueFd folder = TRY(OpenDestinationFolder(req_));
  const std::string leaf = req_.destination.filename().string();
  int64_t have = allow_range ? FileSizeAt(folder.get(), leaf) : 0;
  if (req_.expected_size > 0 && have == req_.expected_size) {
    resumed_ = have;
    total_ = have;
    return {};
  }
  if (req_.expected_size > 0 && have > req_.expected_size) have = 0;
  total_ = req_.expected_size > 0 ? req_.expected_size : -1;

  int fd = -1;
  base::ScopeExit close_fd([&] {
    if (fd >= 0) ::close(fd);
  });
  base::Error open_err;
  bool wrong_range = false;
  int status = 0;
  base::HttpRequest req;
  req.url = req_.url;
  if (have > 0) req.AddHeader("Range", "bytes=" + std::to_string(have) + "-");
  req.on_head = [&](const base::HttpResponse& head) {
    status = head.status;
    if (fd >= 0 || (status != 200 && status != 206)) return;
    const std::optional<int64_t> length = ParseInt(head.Header("Content-Length"));
    // A planted link in staging is never written through.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (status == 206 && have == 0) {
      open_err = base::Error::New("download failed: the server sent a range that was not asked for");
      return;
    }
    if (status == 206 && ContentRangeStart(head.Header("Content-Range")) != have) {
      wrong_range = true;  // the partial cannot be continued: start over from nothing
      return;
    }
    if (status == 206) {
      flags |= O_APPEND;
      resumed_ = have;
      if (auto t = ContentRangeTotal(head.Header("Content-Range"))) {
        total_ = *t;
      } else if (length) {
        total_ = have + *length;
      }
    } else {  // the whole file: a server that ignores ranges starts over
      flags |= O_TRUNC;
      if (length) total_ = *length;
    }
    fd = ::openat(folder.get(), leaf.c_str(), flags, 0644);
    if (fd < 0) {
      open_err = Errno("open", req_.destination);
    } else if ((open_err = CheckRegularFile(fd, req_.destination))) {
      ::close(fd);
      fd = -1;
    }
  };
  const int64_t limit = req_.expected_size > 0 ? req_.expected_size : req_.max_bytes;
  req.on_body_chunk = [&](const base::HttpResponse&, std::string_view chunk) -> base::Error {
    if (open_err) return open_err;
    if (wrong_range) return base::ContextCanceled();  // stops the body; restarted below
    if (status != 200 && status != 206) return {};  // an error page: not kept
    if (fd < 0) return base::Error::New("download file not open");
    if (limit > 0 && resumed_ + transferred_ + static_cast<int64_t>(chunk.size()) > limit) {
      return base::Error::Format("download failed: the server sent more than {} bytes", limit);
    }
    if (int e = base::WriteAll(fd, chunk)) return Errno("write", req_.destination, e);
    transferred_ += static_cast<int64_t>(chunk.size());
    return {};
  };
  req.max_body_bytes = std::nullopt;
  // Redirects are followed here, not by the client, so that every hop meets the address rule;
  // the range and the size limit go with each hop, and only the final answer is written.
  std::set<std::string> visited{req.url};
  auto resp = client.Do(ctx, req);
  for (int hops = 0; resp && base::IsRedirectStatus(resp->status) && !resp->Header("Location").empty(); ++hops) {
    if (hops == kMaxDownloadRedirects) {
      return base::Error::Format("download failed: stopped after {} redirects", kMaxDownloadRedirects);
    }
    const std::string next = TRY_WRAP(base::ResolveReference(req.url, resp->Header("Location")),
                                      "download failed: redirect");
    TRY_WRAP(CheckDownloadURL(next), "download failed: redirect");
    if (!visited.insert(next).second) {
      return base::Error::Format("download failed: redirect loop at {}", base::Quote(next));
    }
    req.url = next;
    resp = client.Do(ctx, req);
  }
  if (wrong_range && !ctx.IsDone()) {
    retry = true;
    return {};
  }
  if (!resp) return resp.error();
  if (open_err) return open_err;
  if (resp->status == 416 && have > 0) {
    retry = true;
    return {};
  }
  if (resp->status != 200 && resp->status != 206) {
    return base::Error::Format("download failed: unexpected HTTP status {}", resp->status);
  }
  if (fd < 0) {  // an empty body never reached the writer
    fd = ::openat(folder.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return Errno("open", req_.destination);
  }
  if (::close(fd) != 0) {
    fd = -1;
    return Errno("close", req_.destination);
  }
  fd = -1;
  return {};
}

}  // namespace ombrel::assets
