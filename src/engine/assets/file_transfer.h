// One HTTP file transfer into a destination file, running on a thread of its own: a partial
// file already there is continued with "Range: bytes=N-" when the server accepts ranges, a file
// that already has the expected size is taken as complete, and a failed or cancelled transfer
// leaves what it wrote. Bytes go straight to the file as they arrive. A redirect is followed to
// another https address, or plain http on loopback, at most kMaxDownloadRedirects times.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"

namespace ombrel::assets {

// Redirects followed by one transfer attempt; each hop must pass CheckDownloadURL.
inline constexpr int kMaxDownloadRedirects = 5;

struct FileTransferRequest {
  std::string url;
  std::filesystem::path destination;
  // When set, destination lies below it: the folders between are created, and entered without
  // following a link, so a link planted there never leads the write elsewhere.
  std::filesystem::path root;
  int64_t expected_size = 0;  // 0 or less: not given
  // The most the destination may hold when no size is expected; with one, that size is the
  // limit, so a server that keeps sending cannot fill the disk.
  int64_t max_bytes = 0;  // 0: no limit
};

class FileTransfer {
 public:
  // Starts at once; the transfer ends with ctx, with Cancel, or by itself.
  FileTransfer(std::shared_ptr<base::HttpDoer> client, const base::Context& ctx,
               FileTransferRequest req);
  ~FileTransfer();  // cancels and joins
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  int64_t BytesTransferred() const { return transferred_.load(); }
  int64_t BytesResumed() const { return resumed_.load(); }
  // Negative while neither the caller nor the server gave one.
  int64_t TotalSize() const { return total_.load(); }

  // Done once the transfer has ended, so a wait on something else can end with it.
  const base::Context& Ended() const { return ended_.ctx; }
  void Wait();
  void Cancel() { cancel_(); }
  // Valid after the end.
  base::Error Err() const;

 private:
  void Run(std::shared_ptr<base::HttpDoer> client, base::Context ctx);
  base::Error Attempt(base::HttpDoer& client, const base::Context& ctx, bool allow_range, bool& retry);

  const FileTransferRequest req_;
  base::CancelFunc cancel_;
  base::CancelableContext ended_ = base::WithCancel(base::Context::Background());
  std::atomic<int64_t> transferred_{0};
  std::atomic<int64_t> resumed_{0};
  std::atomic<int64_t> total_{-1};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  base::Error err_;
  std::thread thread_;
};

}  // namespace ombrel::assets
