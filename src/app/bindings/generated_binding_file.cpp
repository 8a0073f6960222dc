#include "app/bindings/generated_binding_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unicode.h"

namespace ombrel::app {
namespace {

constexpr int kMaxGeneratedNames = 1000;

bool IsSafeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

base::Error SystemError(std::string_view op, const std::filesystem::path& path, int err) {
  return base::Error::Format("{} {}: {}", op, path.string(), std::strerror(err));
}

// Every missing folder of dir, each made owner-only.
base::Error MakeFolders(const std::filesystem::path& dir) {
  std::filesystem::path at;
  for (const std::filesystem::path& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return SystemError("mkdir", at, errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return SystemError("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return base::Error::Format("mkdir {}: not a directory", dir.string());
  return {};
}

// The stem of the given name: its last element, trimmed, without an extension written in
// lower case (an upper-case one stays part of the name).
std::string Stem(std::string_view file_name) {
  const size_t slash = file_name.find_last_of("/\\");
  std::string name(base::TrimSpace(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1)));
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = name.substr(dot);
    if (ext == base::ToLowerSimple(ext)) name.resize(dot);
  }
  return safeBindingSegment(name, "custom-bindings");
}

base::Error WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::New(std::strerror(errno));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string safeBindingSegment(std::string_view text, std::string_view fallback) {
  std::string in(base::TrimSpace(text));
  std::string out;
  bool in_run = false;
  for (char c : in) {
    if (c == '\\') c = '/';
    if (IsSafeChar(c)) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '-';
      in_run = true;
    }
  }
  const size_t first = out.find_first_not_of(".-_");
  if (first == std::string::npos) return std::string(fallback);
  out = out.substr(first, out.find_last_not_of(".-_") - first + 1);
  if (out.size() > 80) out.resize(80);
  return out;
}

base::Result<std::string> writeGeneratedBindingFile(const std::filesystem::path& config_dir,
                                                    std::string_view profile_id,
                                                    std::string_view file_name,
                                                    std::string_view content) {
  const std::filesystem::path dir =
      config_dir / "bindings" / "generated" / safeBindingSegment(profile_id, "profile");
  if (base::Error e = MakeFolders(dir)) return base::Fail(e);
  const std::string stem = Stem(file_name);
  for (int i = 1; i <= kMaxGeneratedNames; ++i) {
    const std::filesystem::path path =
        dir / (i == 1 ? stem + ".yaml" : fmt::format("{}-{}.yaml", stem, i));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return base::Fail(SystemError("open", path, errno));
    }
    base::Error written = WriteAll(fd, content);
    if (::close(fd) != 0 && !written) written = base::Error::New(std::strerror(errno));
    if (written) return base::Fail(base::Wrapf(written, "write {}", path.string()));
    return path.string();
  }
  return base::Failf("could not allocate generated binding file name");
}

}  // namespace ombrel::app
