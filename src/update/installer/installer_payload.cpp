#include "update/installer/installer_payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/unique_fd.h"
#include "base/files/write_all.h"
#include "update/durable/durable_files.h"

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

constexpr size_t kHeaderSize = 2 + 4 + 8;
constexpr size_t kMaxName = 128;

Error Errno(std::string_view what) { return Error::Format("{}: {}", what, std::strerror(errno)); }

uint64_t ReadLE(const char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

void PutLE(std::string& out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool PlainName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool validInstallerPayloadName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  size_t depth = 0;
  for (size_t at = 0; at <= name.size(); ++depth) {
    const size_t slash = std::min(name.find('/', at), name.size());
    if (depth == kInstallerPayloadMaxDepth || !PlainName(name.substr(at, slash - at))) return false;
    at = slash + 1;
  }
  return true;
}

namespace {

Error PreadAll(int fd, uint64_t offset, size_t n, char* out) {
  for (size_t done = 0; done < n;) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Errno("read installer payload");
    if (got == 0) return Error::New("read installer payload: the file ended early");
    done += static_cast<size_t>(got);
  }
  return Error();
}

Error WriteAll(int fd, const char* data, size_t n) {
  if (int e = base::WriteAll(fd, {data, n})) {
    errno = e;
    return Errno("write");
  }
  return Error();
}

}  // namespace

base::Result<std::vector<InstallerPayloadFile>> parseInstallerPayload(uint64_t file_size,
                                                                      const InstallerPayloadReader& read) {
  if (file_size < kInstallerPayloadTrailerSize) return base::Failf("installer carries no payload");
  char trailer[kInstallerPayloadTrailerSize];
  TRY(read(file_size - kInstallerPayloadTrailerSize, sizeof trailer, trailer));
  if (std::string_view(trailer + 12, 8) != kInstallerPayloadMagic) return base::Failf("installer carries no payload");
  const uint64_t end = file_size - kInstallerPayloadTrailerSize;
  uint64_t at = ReadLE(trailer, 8);
  const uint64_t count = ReadLE(trailer + 8, 4);
  if (at > end) return base::Failf("installer payload offset is invalid");
  if (count == 0 || count > kInstallerPayloadMaxFiles) return base::Failf("installer payload file count is invalid");
  std::vector<InstallerPayloadFile> files;
  std::set<std::string> names, folders;
  for (uint64_t i = 0; i < count; ++i) {
    if (end - at < kHeaderSize) return base::Failf("installer payload header {} is truncated", i);
    char header[kHeaderSize];
    TRY(read(at, sizeof header, header));
    InstallerPayloadFile f;
    const uint64_t name_size = ReadLE(header, 2);
    f.mode = static_cast<uint32_t>(ReadLE(header + 2, 4));
    f.size = ReadLE(header + 6, 8);
    at += kHeaderSize;
    if (name_size == 0 || name_size > kMaxName || end - at < name_size) {
      return base::Failf("installer payload name {} is invalid", i);
    }
    f.name.resize(name_size);
    TRY(read(at, name_size, f.name.data()));
    at += name_size;
    if (!validInstallerPayloadName(f.name)) return base::Failf("installer payload name {} is invalid", i);
    if (!names.insert(f.name).second) return base::Failf("installer payload holds {} twice", f.name);
    // A file's folders are never files of the payload, and a file is never another's folder.
    if (folders.contains(f.name)) return base::Failf("installer payload holds {} as a file and a folder", f.name);
    for (size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', slash + 1)) {
      const std::string folder = f.name.substr(0, slash);
      if (names.contains(folder)) return base::Failf("installer payload holds {} as a file and a folder", folder);
      folders.insert(folder);
    }
    if (f.mode != 0644 && f.mode != 0755) return base::Failf("installer payload mode of {} is invalid", f.name);
    if (end - at < f.size) return base::Failf("installer payload file {} is truncated", f.name);
    f.offset = at;
    at += f.size;
    files.push_back(std::move(f));
  }
  if (at != end) return base::Failf("installer payload has bytes outside its files");
  return files;
}

base::Result<std::vector<InstallerPayloadFile>> readInstallerPayload(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return base::Fail(Errno("inspect installer"));
  if (!S_ISREG(st.st_mode)) return base::Failf("installer is not a regular file");
  return parseInstallerPayload(static_cast<uint64_t>(st.st_size),
                               [fd](uint64_t off, size_t n, char* out) { return PreadAll(fd, off, n, out); });
}

Error extractInstallerPayloadFile(int fd, const InstallerPayloadFile& file, const std::filesystem::path& target) {
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file.mode));
  if (!out) return Errno("create " + target.string());
  std::string buf(kCopyBufferSize, '\0');
  for (uint64_t done = 0; done < file.size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), file.size - done));
    TRY(PreadAll(fd, file.offset + done, n, buf.data()));
    TRY_WRAP(WriteAll(out.get(), buf.data(), n), "extract " + file.name);
    done += n;
  }
  if (::fchmod(out.get(), file.mode) != 0) return Errno("set mode of " + target.string());
  if (::fsync(out.get()) != 0) return Errno("flush " + target.string());
  if (::close(out.Release()) != 0) return Errno("close " + target.string());
  return Error();
}

Error packInstallerPayload(const std::filesystem::path& program, const std::filesystem::path& out,
                           const std::vector<InstallerPayloadSource>& files) {
  if (files.empty() || files.size() > kInstallerPayloadMaxFiles) return Error::New("installer payload file count is invalid");
  UniqueFd dest(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (!dest) return Errno("create " + out.string());
  std::string buf(kCopyBufferSize, '\0');
  uint64_t written = 0;
  const auto copy = [&](const std::filesystem::path& from) -> base::Result<uint64_t> {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return base::Fail(Errno("open " + from.string()));
    uint64_t total = 0;
    for (;;) {
      const ssize_t got = ::read(in.get(), buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return base::Fail(Errno("read " + from.string()));
      if (got == 0) break;
      TRY(WriteAll(dest.get(), buf.data(), static_cast<size_t>(got)));
      total += static_cast<uint64_t>(got);
    }
    return total;
  };
  written += TRY(copy(program));
  const uint64_t first = written;
  std::set<std::string> names;
  for (const InstallerPayloadSource& f : files) {
    if (!validInstallerPayloadName(f.name) || !names.insert(f.name).second) return Error::Format("installer payload name {} is invalid", f.name);
    if (f.mode != 0644 && f.mode != 0755) return Error::Format("installer payload mode of {} is invalid", f.name);
    struct stat st{};
    if (::stat(f.path.c_str(), &st) != 0) return Errno("inspect " + f.path.string());
    std::string header;
    PutLE(header, f.name.size(), 2);
    PutLE(header, f.mode, 4);
    PutLE(header, static_cast<uint64_t>(st.st_size), 8);
    header += f.name;
    TRY(WriteAll(dest.get(), header.data(), header.size()));
    const uint64_t copied = TRY(copy(f.path));
    if (copied != static_cast<uint64_t>(st.st_size)) return Error::Format("{} changed while it was packed", f.path.string());
    written += header.size() + copied;
  }
  std::string trailer;
  PutLE(trailer, first, 8);
  PutLE(trailer, files.size(), 4);
  trailer += kInstallerPayloadMagic;
  TRY(WriteAll(dest.get(), trailer.data(), trailer.size()));
  if (::close(dest.Release()) != 0) return Errno("close " + out.string());
  return Error();
}

}  // namespace ombrel::update
