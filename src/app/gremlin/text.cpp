#include "app/gremlin/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/winpath.h"
#include "engine/text_trim.h"
#include "platform/errno_error.h"
#include "platform/unique_fd.h"

namespace ombrel::app::gremlin {

std::string Trim(std::string_view s) { return std::string(engine::TrimSpace(s)); }

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return base::winpath::EqualFold(a, b); }

base::Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Fail(platform::ErrnoError("open " + path.string(), errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(platform::ErrnoError("read " + path.string(), errno));
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace ombrel::app::gremlin
