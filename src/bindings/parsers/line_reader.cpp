#include "bindings/parsers/line_reader.h"

#include "base/files/read_file.h"
#include "bindings/parsers/capped_file.h"

namespace ombrel::bindings {
namespace {

base::Error TooLong() { return base::Error::Format("line too long (more than {} bytes)", kMaxLineBytes); }

}  // namespace

base::Error forEachLine(const std::string& path,
                        const std::function<base::Error(std::string_view line)>& each) {
  std::string pending;  // the line read so far
  auto emit = [&](std::string_view line) -> base::Error {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return each(line);
  };
  base::Error err = base::ReadUserFileChunks(path, base::kNoFileSizeLimit, [&](std::string_view chunk) -> base::Error {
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
    return {};
  });
  if (err) {
    const auto* fs = base::As<base::FileSystemError>(err);
    const bool opening = (fs && fs->op() != "read") || base::Is(err, base::ErrNotRegularFile());
    return opening ? base::Wrap(plainReadError(err), "open file") : plainReadError(err);
  }
  if (!pending.empty()) TRY(emit(pending));
  return {};
}

}  // namespace ombrel::bindings
