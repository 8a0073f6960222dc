#include "bindings/line_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace ombrel::bindings {
namespace {

base::Error SystemError() { return base::Error::New(std::strerror(errno ? errno : EIO)); }

base::Error TooLong() { return base::Error::Format("line too long (more than {} bytes)", kMaxLineBytes); }

}  // namespace

base::Error forEachLine(const std::string& path,
                        const std::function<base::Error(std::string_view line)>& each) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Wrap(SystemError(), "open file");
  std::string pending;  // the line read so far
  char buf[16384];
  auto emit = [&](std::string_view line) -> base::Error {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return each(line);
  };
  for (;;) {
    in.read(buf, sizeof buf);
    const auto got = static_cast<size_t>(in.gcount());
    if (in.bad()) return SystemError();
    std::string_view chunk(buf, got);
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      // The "\r" of a CRLF ending is not part of the line: one byte more is let in while it
      // may still be that "\r", and the line is measured without it.
      const size_t size = pending.size() + part.size();
      const bool ends_cr = !part.empty() ? part.back() == '\r' : !pending.empty() && pending.back() == '\r';
      if (size > kMaxLineBytes + 1 || (size == kMaxLineBytes + 1 && !ends_cr)) return TooLong();
      pending.append(part);
      if (nl == std::string_view::npos) break;
      TRY(emit(pending));
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
    if (got < sizeof buf) break;
  }
  if (!pending.empty()) TRY(emit(pending));
  return {};
}

}  // namespace ombrel::bindings
