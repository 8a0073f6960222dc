#include "engine/tts/sound/wav_files.h"

#include "base/files/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "base/files/read_file.h"
#include "platform/errno_error.h"
#include "platform/unique_fd.h"
#include "base/files/write_all.h"

namespace ombrel::tts {
namespace {

namespace fs = std::filesystem;
using platform::ErrnoError;
using platform::UniqueFd;

// Every temporary speech file alive in this process, so an exit that skips destructors can
// still remove them.
std::mutex g_live_mu;
std::set<std::string>& LiveFiles() {
  static auto* files = new std::set<std::string>;  // never destroyed: used during exit
  return *files;
}

base::Error WriteAll(int fd, std::span<const uint8_t> bytes) {
  const int e = base::WriteAll(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  return e ? ErrnoError("write", e) : base::Error{};
}

}  // namespace

base::Result<std::vector<uint8_t>> ReadFileBytes(const fs::path& path) {
  std::vector<uint8_t> out;
  base::Error err = base::ReadUserFileChunks(path, kSpeechFileLimit, [&](std::string_view chunk) {
    out.insert(out.end(), chunk.begin(), chunk.end());
    return base::Error();
  });
  if (!err) return out;
  // The system's wording, as the callers have always reported it.
  if (const auto* fs = base::As<base::FileSystemError>(err)) {
    return base::Fail(ErrnoError(fmt::format("{} {}", fs->op(), path.string()), fs->code()));
  }
  return base::Fail(base::Wrapf(err, "read {}", path.string()));
}

base::Error WriteFileBytes(const fs::path& path, std::span<const uint8_t> bytes) {
  base::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.folder_mode = 0700;
  return base::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                               opts);
}

base::Result<TempWAVFile> TempWAVFile::Create(std::span<const uint8_t> bytes,
                                              std::string_view pattern) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  const size_t star = pattern.find('*');
  std::string prefix(pattern.substr(0, star));
  std::string suffix(star == std::string_view::npos ? "" : pattern.substr(star + 1));
  std::string tmpl = (dir / (prefix + "XXXXXX" + suffix)).string();
  UniqueFd fd(::mkstemps(tmpl.data(), static_cast<int>(suffix.size())));
  if (!fd) return base::Fail(ErrnoError("create temporary wav", errno));
  {
    std::lock_guard lk(g_live_mu);
    LiveFiles().insert(tmpl);
  }
  TempWAVFile file{fs::path(tmpl)};
  if (base::Error err = WriteAll(fd.get(), bytes)) return base::Fail(base::Wrap(err, "write temporary wav"));
  if (::close(fd.Release()) != 0) return base::Fail(ErrnoError("close temporary wav", errno));
  return file;
}

TempWAVFile::~TempWAVFile() {
  if (path_.empty()) return;
  std::lock_guard lk(g_live_mu);
  // Gone from the set: the exit's clean-up removed it already, and the name may be another's now.
  if (LiveFiles().erase(path_.string()) != 0) ::unlink(path_.c_str());
}

void RemoveTempWAVFilesForExit() {
  std::lock_guard lk(g_live_mu);
  for (const auto& path : LiveFiles()) ::unlink(path.c_str());
  LiveFiles().clear();
}

}  // namespace ombrel::tts
