#include "app/bindings/generated_binding_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/atomic_file.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

constexpr int kMaxGeneratedNames = 1000;

bool IsSafeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The stem of the given name: its last element, trimmed, without an extension written in
// lower case (an upper-case one stays part of the name).
std::string Stem(std::string_view file_name) {
  const size_t slash = file_name.find_last_of("/\\");
  std::string name(base::TrimUnicodeSpace(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1)));
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = name.substr(dot);
    if (ext == base::ToLowerSimple(ext)) name.resize(dot);
  }
  return safeGeneratedBindingSegment(name, "custom-bindings");
}

}  // namespace

std::string safeGeneratedBindingSegment(std::string_view text, std::string_view fallback) {
  std::string in(base::TrimUnicodeSpace(text));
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
      config_dir / "bindings" / "generated" / safeGeneratedBindingSegment(profile_id, "profile");
  const std::string stem = Stem(file_name);
  // Written through the atomic writer (a crash leaves no half file under the name), with a
  // replace step that never takes a name another file holds.
  bool taken = false;
  base::AtomicWriteOptions options;
  options.mode = 0600;
  options.folder_mode = 0700;
  options.replace = [&](const std::filesystem::path& from, const std::filesystem::path& to) -> base::Error {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) taken = true;
    return base::Error::New(std::strerror(errno));
  };
  for (int i = 1; i <= kMaxGeneratedNames; ++i) {
    const std::filesystem::path path =
        dir / (i == 1 ? stem + ".yaml" : fmt::format("{}-{}.yaml", stem, i));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) continue;
    taken = false;
    base::Error err = base::WriteFileAtomic(path, content, options);
    if (!err) return path.string();
    if (!taken) return base::Fail(err);
  }
  return base::Failf("could not allocate generated binding file name");
}

}  // namespace ombrel::app
