#include "app/update/update_diagnostics.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "base/files/atomic_file.h"
#include "base/files/read_file.h"
#include "base/time/time.h"

namespace ombrel::app {

base::Error createPrivateDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  const bool made = std::filesystem::create_directories(dir, ec);
  if (ec) return base::Error::New(ec.message());
  if (made && ::chmod(dir.c_str(), 0700) != 0) return base::Error::New(std::strerror(errno));
  return base::Error();
}

namespace {

bool AddressSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '"' || c == '\'';
}

// The length of "http://" or "https://" (either case) at the start of s, or 0.
size_t SchemeLength(std::string_view s) {
  auto starts = [&](std::string_view prefix) {
    return s.size() >= prefix.size() && base::EqualFoldASCII(s.substr(0, prefix.size()), prefix);
  };
  if (starts("https://")) return 8;
  if (starts("http://")) return 7;
  return 0;
}

}  // namespace

// One pass, no backtracking: an address is a scheme and the run of characters up to a space or
// a quote; it is redacted when a query with something in it follows at least one character.
std::string redactUpdateDiagnosticText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t scheme = SchemeLength(text.substr(i));
    if (scheme == 0) {
      out += text[i++];
      continue;
    }
    const size_t rest = i + scheme;
    size_t end = rest;
    while (end < text.size() && !AddressSeparator(text[end])) ++end;
    const size_t query = text.substr(0, end).find('?', rest + 1);
    // A later scheme inside the same run ends where this one does, so it cannot match either.
    if (end - rest >= 3 && query != std::string_view::npos && query + 1 < end) {
      const size_t first = text.find('?', rest);
      out.append(text.substr(i, first - i));
      out += "?<redacted-query>";
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

base::Error appendUpdateDiagnostic(const std::string& path, std::chrono::system_clock::time_point at,
                                   std::string_view version, std::string_view stage, std::string_view error_text) {
  if (path.empty()) return base::Error::New("update diagnostic path is empty");
  nlohmann::ordered_json record;
  record["timestamp"] = base::FormatRFC3339Nano(base::Time::FromTimePoint(at));
  if (!version.empty()) record["version"] = std::string(version);
  record["stage"] = std::string(stage);
  record["error"] = redactUpdateDiagnosticText(error_text);
  std::string line;
  try {
    line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
  } catch (const std::exception& e) {
    return base::Wrap(base::Error::New(e.what()), "encode update diagnostic");
  }

  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string content;
  if (auto read = base::ReadUserFile(path, base::kStoredFileLimit)) {
    content = std::move(*read);
  } else if (!base::IsFileMissing(read.error())) {
    return base::Wrap(read.error(), "read update diagnostics");
  }
  content += line;
  if (content.size() > kUpdateDiagnosticsLimit) {
    content.erase(0, content.size() - kUpdateDiagnosticsLimit);
    const size_t nl = content.find('\n');
    content.erase(0, nl == std::string::npos ? content.size() : nl + 1);
  }
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (auto err = createPrivateDirectory(dir)) return base::Wrap(err, "create update diagnostic directory");
  if (auto err = base::WriteFileAtomicOwnerOnly(path, content)) return base::Wrap(err, "write update diagnostics");
  if (::chmod(path.c_str(), 0600) != 0) {
    return base::Wrap(base::Error::New(std::strerror(errno)), "secure update diagnostics");
  }
  return base::Error();
}

}  // namespace ombrel::app
