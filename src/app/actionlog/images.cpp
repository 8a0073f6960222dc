#include "app/actionlog/images.h"

#include "base/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "app/actionlog/jpeg_encode.h"
#include "base/text/encoding.h"
#include "base/errors/scope_exit.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"
#include "engine/vision/resize.h"

namespace ombrel::app {
namespace fs = std::filesystem;
namespace {

constexpr std::array<int, 6> kQualities = {82, 74, 66, 58, 50, 42};
constexpr int kRounds = 4;

base::Error ErrnoError(std::string_view what) { return base::Error::Format("{}: {}", what, std::strerror(errno)); }

engine::Image Resized(const engine::Image& img, int64_t w, int64_t h) {
  return vision::ToEngine(vision::ResizeLanczos3(vision::FromEngine(img), w, h));
}

// The largest size of the same aspect ratio within the limits; at least 1x1.
std::pair<int64_t, int64_t> Fitted(int64_t w, int64_t h) {
  if (w <= kActionLogImageMaxWidth && h <= kActionLogImageMaxHeight) return {w, h};
  // The tighter of the two limits decides; compared in integers to avoid rounding surprises.
  if (w * kActionLogImageMaxHeight >= h * kActionLogImageMaxWidth) {
    return {kActionLogImageMaxWidth, std::max<int64_t>(1, h * kActionLogImageMaxWidth / w)};
  }
  return {std::max<int64_t>(1, w * kActionLogImageMaxHeight / h), kActionLogImageMaxHeight};
}

base::Result<std::string> NewAttachmentID(base::RandomSource& random) {
  std::string id = TRY(base::NewUUID(random));
  std::erase(id, '-');
  return id;
}

}  // namespace

base::Result<EncodedActionLogJPEG> encodeActionLogJPEG(const engine::Image& source, size_t maxBytes) {
  if (source.Width <= 0 || source.Height <= 0 || source.Pixels.empty()) return base::Failf("empty image");
  const auto [fw, fh] = Fitted(source.Width, source.Height);
  engine::Image img = (fw == source.Width && fh == source.Height) ? source : Resized(source, fw, fh);
  for (int round = 0; round < kRounds; ++round) {
    for (int quality : kQualities) {
      std::string bytes = TRY_WRAP(EncodeJPEG(img, quality), "encode JPEG");
      if (bytes.size() <= maxBytes) return EncodedActionLogJPEG{std::move(bytes), img.Width, img.Height};
    }
    if (img.Width <= 320 || img.Height <= 180 || round + 1 == kRounds) break;
    img = Resized(img, img.Width * 3 / 4, img.Height * 3 / 4);
  }
  return base::Failf("image exceeds retained size limit");
}

bool validActionLogAttachmentID(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path actionLogImagePath(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".jpg"); }

base::Result<engine::ActionLogAttachment> storeActionLogImage(const fs::path& dir, std::string_view label,
                                                              const engine::Image& img, base::RandomSource& random) {
  EncodedActionLogJPEG jpeg = TRY(encodeActionLogJPEG(img));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(base::Error::Format("create image directory: {}", ec.message()));
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(base::Wrap(ErrnoError("chmod"), "protect image directory"));
  const std::string id = TRY_WRAP(NewAttachmentID(random), "create temporary image");
  base::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.folder_mode = 0700;
  TRY_WRAP(base::WriteFileAtomic(actionLogImagePath(dir, id), jpeg.bytes, opts), "publish image");
  return engine::ActionLogAttachment{id, std::string(base::TrimUnicodeSpace(label)), jpeg.width, jpeg.height};
}

base::Result<std::string> readActionLogImageDataURL(const fs::path& dir, std::string_view id) {
  const auto gone = [] { return base::Failf("{}", kActionLogImageGone); };
  if (!validActionLogAttachmentID(id)) return gone();
  const int fd = ::open(actionLogImagePath(dir, id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return gone();
  base::ScopeExit closeFile([fd] { ::close(fd); });
  std::string bytes(kActionLogImageMaxBytes + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return gone();
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0 || got > kActionLogImageMaxBytes) return gone();
  bytes.resize(got);
  return "data:image/jpeg;base64," + base::Base64Encode(bytes);
}

void removeActionLogImages(const fs::path& dir, const std::vector<engine::ActionLogEntry>& entries) {
  for (const engine::ActionLogEntry& e : entries) {
    if (!e.Visual) continue;
    for (const engine::ActionLogAttachment& a : e.Visual->Attachments) {
      if (validActionLogAttachmentID(a.ID)) ::unlink(actionLogImagePath(dir, a.ID).c_str());
    }
  }
}

void pruneActionLogImages(const fs::path& dir, const std::set<std::string>& referenced, uint64_t limit) {
  struct Retained {
    fs::path path;
    uint64_t size = 0;
    int64_t modTime = 0;
  };
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<Retained> retained;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    std::error_code kindErr;
    const bool isFolder = it->symlink_status(kindErr).type() == fs::file_type::directory;
    const bool named = name.size() > 4 && name.ends_with(".jpg");
    const std::string id = named ? name.substr(0, name.size() - 4) : std::string();
    if (isFolder || !named || !validActionLogAttachmentID(id) || !referenced.contains(id)) {
      std::error_code ignored;
      fs::remove(path, ignored);  // a non-empty folder stays
      continue;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;  // kept, not counted
    retained.push_back({path, static_cast<uint64_t>(st.st_size),
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
  }
  uint64_t total = 0;
  for (const Retained& r : retained) total += r.size;
  if (total <= limit) return;
  std::sort(retained.begin(), retained.end(), [](const Retained& a, const Retained& b) { return a.modTime < b.modTime; });
  for (const Retained& r : retained) {
    if (total <= limit) break;
    if (::unlink(r.path.c_str()) == 0) total -= r.size;
  }
}

}  // namespace ombrel::app
